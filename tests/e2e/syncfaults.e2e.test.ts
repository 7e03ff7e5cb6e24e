// The synchronisation against a misbehaving back office, in the real window: a passing fault of
// the token refresh, sales the server refuses for good, a payment that cannot be recorded, answers
// of the wrong shape, and a sign-out in the middle of a run.
import { mkdirSync, renameSync, rmdirSync } from 'node:fs';
import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

import { invoke, startApp, type Browser, type RunningApp } from './harness';
import { control, count, signIn, waitFor, useBackoffice, type RecordedRequest } from './support';

interface StoredSale {
  idempotencyKey: string;
  sale: { lines: { name: string }[] };
}

const requests = (prefix: string) => control<RecordedRequest[]>('GET', `requests?path=${encodeURIComponent(prefix)}`);
const storedSales = () => control<StoredSale[]>('GET', 'sales');
const salePosts = async () => (await requests('/api/pos/sales')).filter((r) => r.method === 'POST');
const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

// Queues sales 1..n straight through the bridge, in one call into the page.
async function queueSales(browser: Browser, from: number, to: number) {
  const failed = await browser.executeAsync(
    (first: number, last: number, done: (failure: string) => void) => {
      void (async () => {
        const deviceId = 'dev-e2e';
        for (let n = first; n <= last; n++) {
          const sale = {
            saleUuid: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
            timestamp: new Date().toISOString(),
            userId: 'usr-0001',
            deviceId,
            pointId: 'pt-001',
            paymentMethod: 'cash',
            total: 35,
            status: 'pending',
            lines: [{ productId: 'p-0001', name: 'Хлеб', unitPrice: 35, qty: 1 }],
          };
          await window.bridge!.invoke('insert_pending_sale', { sale });
        }
      })().then(
        () => done(''),
        (e: unknown) => done(String(e)),
      );
    },
    from,
    to,
  );
  expect(failed).toBe('');
}

async function pay(browser: Browser, productName: string) {
  const cards = await browser.$$('.product-card');
  for (const card of cards) {
    if ((await (await card.$('.name')).getText()) === productName) {
      await card.click();
      break;
    }
  }
  await (await browser.$('button*=Оплата наличными')).click();
}

const cartLines = (browser: Browser) => count(browser, '.cart-line');
const banner = (browser: Browser) => browser.execute(() => document.querySelector('.error.banner')?.textContent ?? '');

describe('synchronisation against server faults in the real window', () => {
  let app: RunningApp | undefined;
  useBackoffice(async () => {
    await app?.stop();
    app = undefined;
  });

  it.each([
    ['a 503', { kind: 'status', status: 503, body: 'maintenance' }],
    ['a dropped connection', { kind: 'reset' }],
  ])('keeps the cashier signed in across a restart after %s of the token refresh', async (_, fault) => {
    app = await startApp();
    await signIn(app.browser, 'kassir', 'demo123');
    await control('POST', 'faults', { ...fault, path: '/api/pos/auth/refresh', count: 1000 });
    const failed = (r: RecordedRequest) => r.response?.status === 503 || r.response?.fault === 'reset';
    await waitFor(app.browser, 'a failed refresh', async () => (await requests('/api/pos/auth/refresh')).some(failed));
    const home = app.home;
    await app.stop({ keepHome: true });
    app = undefined;

    await control('DELETE', 'faults');
    await control('DELETE', 'requests');
    app = await startApp({ home });
    const { browser } = app;
    await waitFor(browser, 'the sales screen', async () => (await count(browser, '.pos-layout')) === 1);
    expect(await count(browser, '.login-card')).toBe(0);
    // The stored refresh token is still good: the next refresh is answered.
    await waitFor(browser, 'an answered refresh', async () =>
      (await requests('/api/pos/auth/refresh')).some((r) => r.response?.status === 200),
    );
    await waitFor(browser, 'the catalogue', async () => (await count(browser, '.product-card')) > 0);
  });

  it('uploads a new sale within two ticks behind a hundred refused ones, and does not retry those at once', async () => {
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    const refused = Array.from({ length: 100 }, (_, i) => uuid(i + 1));
    await control('POST', 'faults', {
      kind: 'status',
      status: 422,
      body: { error: 'invalid_sale' },
      path: '/api/pos/sales',
      idempotencyKey: refused,
      count: 100_000,
    });
    await queueSales(browser, 1, 100);
    await waitFor(
      browser,
      'every refused sale posted',
      async () => new Set((await salePosts()).map((p) => p.headers['idempotency-key'])).size === 100,
      120_000,
    );

    await queueSales(browser, 101, 101);
    const queuedAt = Date.now();
    await waitFor(browser, 'the new sale on the server', async () =>
      (await storedSales()).some((s) => s.idempotencyKey === uuid(101)),
    );
    // Two ticks and the run itself.
    expect(Date.now() - queuedAt).toBeLessThan(2 * 7000 + 10_000);
    const perKey = new Map<string, number>();
    for (const p of await salePosts()) {
      const key = p.headers['idempotency-key'];
      perKey.set(key, (perKey.get(key) ?? 0) + 1);
    }
    // Each refused sale was posted once: its next attempt is a minute away.
    expect(refused.map((k) => perKey.get(k))).toEqual(refused.map(() => 1));
    // The new sale is marked synced once the server's answer is back, a moment after it is stored.
    const unsynced = async () =>
      (await invoke(browser, 'get_pending_sales', { limit: 200 })).value as { saleUuid: string; status: string }[];
    await waitFor(browser, 'the new sale marked synced', async () => (await unsynced()).length === 100);
    expect((await unsynced()).every((r) => r.status === 'failed')).toBe(true);
    expect(await count(browser, '.pos-layout')).toBe(1);
  }, 240_000);

  it('shows a payment that cannot be recorded and keeps the receipt, so that it can be paid again', async () => {
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    const file = join(app.dataDir, 'pos.sqlite');
    // The database cannot be opened: a folder stands where the file was.
    renameSync(file, file + '.aside');
    mkdirSync(file);
    try {
      await pay(browser, 'Хлеб белый «Нан»');
      await waitFor(browser, 'the failure in the banner', async () => (await banner(browser)) !== '');
      expect(await banner(browser)).toMatch(/unable to open database file/);
      expect(await cartLines(browser)).toBe(1);
    } finally {
      rmdirSync(file);
      renameSync(file + '.aside', file);
    }
    await (await browser.$('button*=Оплата наличными')).click();
    await waitFor(browser, 'the receipt cleared', async () => (await cartLines(browser)) === 0);
    expect(await banner(browser)).toBe('');
    await waitFor(browser, 'the sale on the server', async () => (await storedSales()).length === 1);
  });

  it('keeps the last good catalogue when the server sends one of the wrong shape', async () => {
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    const shown = await count(browser, '.product-card');
    await control('POST', 'faults', {
      kind: 'status',
      status: 200,
      body: { items: [] },
      path: '/api/pos/products',
      count: 1000,
    });
    await waitFor(browser, 'a tick with the odd catalogue', async () =>
      (await requests('/api/pos/products')).some((r) => r.response?.body === '{"items":[]}'),
    );
    // One more tick passes over it as well.
    const before = (await requests('/api/pos/products')).length;
    await waitFor(browser, 'the next tick', async () => (await requests('/api/pos/products')).length > before);
    expect(await count(browser, '.product-card')).toBe(shown);
    const cached = await invoke(browser, 'get_products');
    expect((cached.value as unknown[]).length).toBe(shown);
    expect(await count(browser, '.pos-layout')).toBe(1);
  });

  it('records a sale of a product whose name came with half a character', async () => {
    const name = 'Чай \ud83c зелёный';
    await control('POST', 'catalogue', {
      pointId: 'pt-001',
      products: [
        { id: 'p-half', sku: 'H-1', name, category: 'Напитки', price: 50, photoUrl: null, updatedAt: '2026-12-01' },
      ],
    });
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    await pay(browser, 'Чай \ufffd зелёный');
    await waitFor(browser, 'the receipt cleared', async () => (await cartLines(browser)) === 0);
    expect(await banner(browser)).toBe('');
    await waitFor(browser, 'the sale on the server', async () => (await storedSales()).length === 1);
    expect((await storedSales())[0].sale.lines[0].name).toBe('Чай \ufffd зелёный');
  });

  it('stops the run at a sign-out, and the next cashier syncs at once', async () => {
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    await control('POST', 'faults', { kind: 'status', status: 503, path: '/api/pos/sales', count: 1000 });
    await queueSales(browser, 1, 3);
    await waitFor(browser, 'a refused post', async () => (await salePosts()).length > 0);
    const firstToken = (await salePosts())[0].headers.authorization;

    await (await browser.$('button=Выйти')).click();
    const signedOutAt = Date.now();
    await waitFor(browser, 'the sign-in screen', async () => (await count(browser, '.login-card')) === 1);
    const lastId = Math.max(0, ...(await requests('/api/pos/')).map((r) => r.id));
    await signIn(browser, 'kassir2', 'demo456');
    const loginId = Math.max(...(await requests('/api/pos/auth/login')).map((r) => r.id));
    await waitFor(
      browser,
      "the next cashier's first sync",
      async () => (await requests('/api/pos/auth/refresh')).some((r) => r.id > loginId),
      10_000,
    );
    // The old run would have gone on for about a minute of back-off; it posts nothing more.
    expect(Date.now() - signedOutAt).toBeLessThan(15_000);
    const late = (await salePosts()).filter((p) => p.id > lastId && p.headers.authorization === firstToken);
    expect(late).toHaveLength(0);
  });
});
