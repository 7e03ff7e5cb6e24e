// The cashier's road through the real window: sign in, build a receipt from the cards, pay, and
// see the sale reach the (fake) back office; pay while the machine is really offline; start again
// with a stored session. Connectivity is switched for real: the run lives in a private network
// namespace (see CMakeLists.txt) whose only "outside" link is the veth pair flipped below.

import { beforeAll, describe, expect, it } from 'vitest';

import { invoke, startApp, type Browser, type RunningApp } from './harness';
import {
  checkNamespace,
  control,
  fillIn,
  inNamespace,
  plugIn,
  screenshot,
  signIn,
  text,
  unplug,
  useBackoffice,
  waitFor,
} from './support';

interface StoredSale {
  idempotencyKey: string;
  posts: number;
  sale: { saleUuid: string; paymentMethod: string; total: number; lines: { productId: string; qty: number }[] };
}
interface RecordedRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
}
const sales = () => control<StoredSale[]>('GET', 'sales');
const saleRequests = async () =>
  (await control<RecordedRequest[]>('GET', 'requests?path=/api/pos/sales')).filter((r) => r.method === 'POST');

async function waitForIndicator(browser: Browser, expected: string, timeout = 20_000) {
  await waitFor(
    browser,
    `the indicator "${expected}"`,
    async () => (await text(browser, '.network')) === expected,
    timeout,
  );
}

async function cartLines(browser: Browser): Promise<string[][]> {
  return browser.execute(() =>
    [...document.querySelectorAll('.cart-line')].map((l) => [...l.children].map((s) => s.textContent ?? '')),
  );
}

async function clickCard(browser: Browser, index: number) {
  const cards = await browser.$$('.product-card');
  await cards[index].click();
}

async function clickButton(browser: Browser, label: string) {
  await (await browser.$(`button=${label}`)).click();
}

describe.skipIf(!inNamespace)('cashier in the real window', () => {
  let app: RunningApp | undefined;
  beforeAll(checkNamespace);
  useBackoffice(async () => {
    await app?.stop();
    app = undefined;
  }, plugIn);

  it('sells two lines for cash and the back office receives the sale once', async () => {
    app = await startApp();
    const { browser } = app;
    await waitFor(browser, 'the sign-in screen', async () => (await browser.$$('.login-card')).length === 1);
    expect(await text(browser, 'h1')).toBe('Zelvora Касса');
    await screenshot(browser, 'sign-in.png');
    await fillIn(browser, 'input[placeholder="Логин"]', 'kassir');
    await fillIn(browser, 'input[placeholder="Пароль"]', 'wrong');
    await clickButton(browser, 'Войти');
    await waitFor(browser, 'the sign-in error', async () => (await text(browser, '.login-card .error')) !== '');
    expect(await text(browser, '.login-card .error')).toMatch(/^Error: API error 401: /);

    await fillIn(browser, 'input[placeholder="Пароль"]', 'demo123');
    await clickButton(browser, 'Войти');
    await waitFor(browser, 'the catalogue', async () => (await browser.$$('.product-card')).length > 0);
    expect(await text(browser, '.company-name')).not.toBe('');
    await waitForIndicator(browser, '🟢 Online');

    await clickCard(browser, 0);
    await clickCard(browser, 1);
    await clickCard(browser, 0);
    const lines = await cartLines(browser);
    expect(lines.map((l) => l[1])).toEqual(['x2', 'x1']);
    await screenshot(browser, 'sales.png');
    const total = await text(browser, '.total');

    await clickButton(browser, 'Оплата наличными');
    await waitFor(browser, 'the sale on the server', async () => (await sales()).length === 1);
    expect(await cartLines(browser)).toEqual([]);
    const [stored] = await sales();
    expect(stored.idempotencyKey).toBe(stored.sale.saleUuid);
    expect(stored.sale.saleUuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(stored.sale.paymentMethod).toBe('cash');
    expect(stored.sale.lines.map((l) => l.qty)).toEqual([2, 1]);
    expect(total).toBe(`Итого: ${stored.sale.total.toFixed(2)} сом`);
    // Marked synced locally, so no later tick posts it again.
    await waitFor(browser, 'the local queue to empty', async () => {
      const pending = await invoke(browser, 'get_pending_sales', { limit: 100 });
      return pending.ok && Array.isArray(pending.value) && pending.value.length === 0;
    });
    const posts = await saleRequests();
    expect(posts).toHaveLength(1);
    expect(posts[0].headers['idempotency-key']).toBe(stored.sale.saleUuid);
  });

  it('queues a card payment while offline and uploads it at the first tick back online', async () => {
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    await waitForIndicator(browser, '🟢 Online');

    unplug();
    await waitForIndicator(browser, '🔴 Offline');
    await clickCard(browser, 2);
    await clickButton(browser, 'Оплата картой');
    await waitFor(browser, 'the cart to empty', async () => (await cartLines(browser)).length === 0);
    const pending = await invoke(browser, 'get_pending_sales', { limit: 100 });
    expect(pending.ok).toBe(true);
    expect(pending.value).toHaveLength(1);
    expect(await text(browser, '.network')).toBe('🔴 Offline');
    expect(await saleRequests()).toHaveLength(0);

    plugIn();
    await waitFor(browser, 'the sale on the server', async () => (await sales()).length === 1, 30_000);
    const [stored] = await sales();
    expect(stored.sale.paymentMethod).toBe('card');
    expect(stored.posts).toBe(1);
    await waitForIndicator(browser, '🟢 Online');
  });

  it('starts on the sales screen with the cached catalogue when a session is stored', async () => {
    app = await startApp();
    await signIn(app.browser, 'kassir', 'demo123');
    await waitForIndicator(app.browser, '🟢 Online');
    const names = await app.browser.execute(() =>
      [...document.querySelectorAll('.product-card .name')].map((n) => n.textContent),
    );
    const home = app.home;
    await app.stop({ keepHome: true });
    app = undefined;

    // The catalogue request now fails: whatever the screen shows comes from the local cache.
    await control('POST', 'faults', { kind: 'status', status: 503, path: '/api/pos/products', count: 1000 });
    app = await startApp({ home });
    const { browser } = app;
    await waitFor(browser, 'the sales screen', async () => (await browser.$$('.pos-layout')).length === 1);
    const shown = await browser.execute(() =>
      [...document.querySelectorAll('.product-card .name')].map((n) => n.textContent),
    );
    expect([...shown].sort()).toEqual([...names].sort());
    // The first sync ran at once with the stored session and its failure is on the banner.
    await waitFor(browser, 'the banner', async () => (await text(browser, '.error.banner')) !== '');
    expect(await text(browser, '.error.banner')).toMatch(/^Error: API error 503: /);
    await screenshot(browser, 'sales-error-banner.png');
    expect((await browser.$$('.product-card')).length).toBe(names.length);
  });
});
