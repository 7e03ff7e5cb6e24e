// A back office that drips the catalogue a byte a second, in the real window: the sync run that
// waits for it is abandoned at its deadline, so a sale paid meanwhile still reaches the server,
// and the desk answers clicks all along. Minutes of waiting: it has a CTest entry of its own, in
// a private network namespace of its own (see CMakeLists.txt), that overlaps the other tests.
import { beforeAll, describe, expect, it } from 'vitest';

import { startApp, type RunningApp } from './harness';
import {
  checkNamespace,
  control,
  count,
  inNamespace,
  plugIn,
  signIn,
  text,
  useBackoffice,
  waitFor,
  type RecordedRequest,
} from './support';

interface StoredSale {
  sale: { saleUuid: string };
}

const catalogueRequests = () => control<RecordedRequest[]>('GET', 'requests?path=/api/pos/products');

describe.skipIf(!inNamespace)('a catalogue dripped a byte a second', () => {
  let app: RunningApp | undefined;
  beforeAll(checkNamespace);
  useBackoffice(async () => {
    await app?.stop();
    app = undefined;
  }, plugIn);

  it(
    'lets a sale paid meanwhile reach the server within 5 minutes, and the desk answers clicks',
    async () => {
      app = await startApp();
      const { browser } = app;
      await signIn(browser, 'kassir', 'demo123');
      await waitFor(browser, 'online', async () => (await text(browser, '.network')) === '🟢 Online');
      // The sign-in's catalogue and the first sync's have come; from now on every one drips.
      await waitFor(browser, 'two catalogues', async () => (await catalogueRequests()).length >= 2);
      await control('POST', 'faults', { kind: 'drip', path: '/api/pos/products', bytesPerSecond: 1, count: 1000 });
      await waitFor(
        browser,
        'a dripping catalogue',
        async () => (await catalogueRequests()).some((r) => r.response?.fault === 'drip'),
        20_000,
      );

      const cards = await browser.$$('.product-card');
      await cards[0].click();
      await waitFor(browser, 'the cart line', async () => (await count(browser, '.cart-line')) === 1, 5_000);
      const paidAt = Date.now();
      await (await browser.$('button*=Оплата наличными')).click();
      await waitFor(browser, 'the cart to empty', async () => (await count(browser, '.cart-line')) === 0, 5_000);

      // While the run hangs, a click still adds its line at once.
      await cards[1].click();
      await waitFor(
        browser,
        'a line added during the drip',
        async () => (await count(browser, '.cart-line')) === 1,
        5_000,
      );

      await waitFor(
        browser,
        'the sale on the server',
        async () => (await control<StoredSale[]>('GET', 'sales')).length === 1,
        5 * 60_000,
      );
      expect(Date.now() - paidAt).toBeLessThan(5 * 60_000);
      // The desk still answers: another click, another line.
      await cards[2].click();
      await waitFor(browser, 'a second line', async () => (await count(browser, '.cart-line')) === 2, 5_000);
      expect(await count(browser, '.product-card')).toBe(cards.length);
    },
    7 * 60_000,
  );
});
