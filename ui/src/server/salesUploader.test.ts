import { afterEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { loadServerLink } from '../testing/loadModules';
import { jsonAnswer, transportFailure, type FakeAnswer, type FakeRequest } from '../testing/fakeHost';
import type { JsonObject, Session } from '../core/types';
import type { FetchedShow } from './salesUploader';

const base = 'https://api.test.local/api/pos';

const session: Session = {
  accessToken: 'at-0',
  refreshToken: 'rt-0',
  userId: 'usr-0001',
  pointId: 'pt-001',
  pointName: 'Точка №1',
  companyName: 'Зелвора',
};

function sale(n: number): JsonObject {
  return {
    saleUuid: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
    timestamp: '2026-12-15T10:00:00.000Z',
    userId: 'usr-0001',
    deviceId: 'dev-1',
    pointId: 'pt-001',
    paymentMethod: 'cash',
    total: 150,
    status: 'pending',
    lines: [{ productId: 'p-1', name: 'Хлеб', unitPrice: 75, qty: 2 }],
  };
}

type SaleScript = (req: FakeRequest, n: number) => FakeAnswer | Promise<FakeAnswer>;

// A back office whose refresh issues at-1, at-2, ... and whose sale answers follow `sales`.
async function setup(sales: SaleScript, queued = 1) {
  const link = await loadServerLink();
  const { host, uploader } = link;
  const waits: number[] = [];
  uploader.uploaderTiming.sleep = (ms) => {
    waits.push(ms);
    return Promise.resolve();
  };
  uploader.uploaderTiming.random = () => 0.5;
  let clock = 1_000_000;
  uploader.uploaderTiming.now = () => clock;
  const advance = (ms: number) => (clock += ms);
  let refreshes = 0;
  let posts = 0;
  host.server = (req) => {
    if (req.url === `${base}/auth/refresh`) {
      refreshes += 1;
      return jsonAnswer(200, { accessToken: `at-${refreshes}`, refreshToken: `rt-${refreshes}` });
    }
    if (req.url === `${base}/sales`) return sales(req, posts++);
    return { status: 404, body: '' };
  };
  for (let i = 1; i <= queued; i++) host.queueSale(sale(i));
  const salePosts = () => host.requests.filter((r) => r.url === `${base}/sales`);
  const refreshCalls = () => host.requests.filter((r) => r.url === `${base}/auth/refresh`);
  return { ...link, waits, salePosts, refreshCalls, advance };
}

const accepted = (): FakeAnswer => jsonAnswer(201, { status: 'accepted' });

describe('uploadPendingSales', () => {
  it('makes no request for an empty queue and gives back the same session record', async () => {
    const { host, uploader } = await setup(accepted, 0);
    await expect(uploader.uploadPendingSales(session)).resolves.toBe(session);
    expect(host.requests).toHaveLength(0);
    expect(host.callsOf('get_upload_batch')).toEqual([{ limit: 100, now: 1_000_000 }]);
  });

  it('posts each sale as listed and marks it synced', async () => {
    const { host, uploader, salePosts } = await setup(accepted, 2);
    await uploader.uploadPendingSales(session);
    expect(salePosts().map((r) => r.bodyText)).toEqual([JSON.stringify(sale(1)), JSON.stringify(sale(2))]);
    expect(host.sales.map((r) => r.status)).toEqual(['synced', 'synced']);
  });

  it('backs off 800/1600/3200/6400 ms plus jitter, then marks the sale failed with the error text', async () => {
    const { host, uploader, waits, salePosts } = await setup(() => ({ status: 500, body: 'boom' }));
    await uploader.uploadPendingSales(session);
    expect(waits).toEqual([950, 1750, 3350, 6550]);
    expect(salePosts()).toHaveLength(5);
    expect(host.sales[0]).toMatchObject({ status: 'failed', reason: 'Error: API error 500: boom' });
    // The next run offers it again under the same key.
    await uploader.uploadPendingSales(session);
    expect(salePosts()).toHaveLength(10);
    expect(new Set(salePosts().map((r) => JSON.stringify(r.headers)))).toHaveProperty('size', 1);
  });

  it('stores the first 500 characters of a long failure text', async () => {
    const body = 'x'.repeat(800);
    const { host, uploader } = await setup(() => ({ status: 500, body }));
    await uploader.uploadPendingSales(session);
    const reason = host.sales[0].reason ?? '';
    expect(reason).toHaveLength(500);
    expect(reason).toBe(`Error: API error 500: ${body}`.slice(0, 500));
  });

  it('refreshes on a 401 and retries at once with the new token for this and later sales', async () => {
    const { host, uploader, waits, salePosts } = await setup(
      (_, n) => (n === 0 ? { status: 401, body: 'expired' } : accepted()),
      2,
    );
    const result = await uploader.uploadPendingSales(session);
    expect(waits).toEqual([]);
    expect(salePosts().map((r) => r.headers.find(([k]) => k === 'authorization')?.[1])).toEqual([
      'Bearer at-0',
      'Bearer at-1',
      'Bearer at-1',
    ]);
    expect(result).toEqual({ ...session, accessToken: 'at-1', refreshToken: 'rt-1' });
    expect(host.sales.map((r) => r.status)).toEqual(['synced', 'synced']);
    // Stored again by the uploader after the refresh saved it.
    expect(host.callsOf('store|save').length).toBeGreaterThanOrEqual(2);
  });

  it.each<[string, () => FakeAnswer | Promise<FakeAnswer>]>([
    ['a 500 whose body mentions 401', () => ({ status: 500, body: 'upstream said 401' })],
    ['a transport failure naming 401', () => Promise.reject(transportFailure('https://x/401'))],
  ])('treats %s as an expired token', async (_, first) => {
    const { uploader, waits, refreshCalls } = await setup((_, n) => (n === 0 ? first() : accepted()));
    await uploader.uploadPendingSales(session);
    expect(refreshCalls()).toHaveLength(1);
    expect(waits).toEqual([]);
  });

  it('five 401s refresh five times and leave the sale unmarked', async () => {
    const { host, uploader, refreshCalls, salePosts } = await setup(() => ({ status: 401, body: '' }));
    const result = await uploader.uploadPendingSales(session);
    expect(salePosts()).toHaveLength(5);
    expect(refreshCalls()).toHaveLength(5);
    expect(result.accessToken).toBe('at-5');
    expect(host.sales[0].status).toBe('pending');
    expect(host.callsOf('mark_sale_failed')).toHaveLength(0);
  });

  it('counts a failed marking as a failed attempt and posts again under the same key', async () => {
    const { host, uploader, waits, salePosts } = await setup(accepted);
    host.failNext('mark_sale_synced', 'database is locked');
    await uploader.uploadPendingSales(session);
    expect(salePosts()).toHaveLength(2);
    expect(salePosts()[1].headers).toEqual(salePosts()[0].headers);
    expect(waits).toEqual([950]);
    expect(host.sales[0].status).toBe('synced');
  });

  it('takes the oldest 100 of 120 queued sales', async () => {
    const { host, uploader, salePosts } = await setup(accepted, 120);
    await uploader.uploadPendingSales(session);
    expect(salePosts()).toHaveLength(100);
    expect(host.sales.filter((r) => r.status === 'pending').map((r) => r.sale.saleUuid)).toEqual(
      Array.from({ length: 20 }, (_, i) => sale(101 + i).saleUuid),
    );
  });

  it('ends the run when a refresh fails, keeping earlier marks and clearing the session', async () => {
    const {
      host,
      uploader,
      session: store,
    } = await setup((_, n) => (n === 0 ? accepted() : { status: 401, body: '' }), 3);
    await store.saveSession(session);
    host.server = ((inner) => (req: FakeRequest) =>
      req.url.endsWith('/auth/refresh') ? { status: 401, body: '' } : inner(req))(host.server);
    const failure: unknown = await uploader.uploadPendingSales(session).catch((e: unknown) => e);
    expect(String(failure)).toBe('Error: Сессия истекла, войдите снова');
    expect(host.sales.map((r) => r.status)).toEqual(['synced', 'pending', 'pending']);
    await expect(store.loadSession()).resolves.toBeNull();
  });

  it.each([
    ['listing the queue', 'get_upload_batch'],
    ['marking a sale failed', 'mark_sale_failed'],
  ])('ends the run on a failure %s, passing the host text on', async (_, command) => {
    const { host, uploader } = await setup(() => ({ status: 500, body: '' }), 2);
    host.failNext(command, 'db not initialized');
    await expect(uploader.uploadPendingSales(session)).rejects.toBe('db not initialized');
    expect(host.sales.every((r) => r.status === 'pending')).toBe(true);
  });

  it('ends the run when the refreshed session cannot be stored again', async () => {
    const { host, uploader, salePosts } = await setup(() => ({ status: 401, body: '' }), 2);
    // The refresh's own save passes; the uploader's second save fails.
    const realSend = host.send.bind(host);
    let saves = 0;
    host.send = (name, args) => {
      if (name === 'store|save' && ++saves === 2) return Promise.reject('disk full');
      return realSend(name, args);
    };
    await expect(uploader.uploadPendingSales(session)).rejects.toBe('disk full');
    expect(salePosts()).toHaveLength(1);
  });
});

describe('refused sales', () => {
  const refusal =
    (uuid: (n: number) => boolean, status = 422) =>
    (req: FakeRequest) =>
      uuid(Number(req.headers.find(([k]) => k === 'idempotency-key')?.[1].slice(-12)))
        ? { status, body: '{"error":"invalid"}' }
        : accepted();

  it.each([400, 403, 404, 409, 422])('a %i ends the attempts at once and puts the sale off', async (status) => {
    const { host, uploader, waits, salePosts } = await setup(
      refusal((n) => n === 1, status),
      2,
    );
    await uploader.uploadPendingSales(session);
    expect(salePosts()).toHaveLength(2);
    expect(waits).toEqual([]);
    expect(host.sales.map((r) => [r.status, r.reason])).toEqual([
      ['failed', `Error: API error ${status}: {"error":"invalid"}`],
      ['synced', null],
    ]);
    expect(host.callsOf('mark_sale_refused')).toEqual([
      { saleUuid: sale(1).saleUuid, reason: `Error: API error ${status}: {"error":"invalid"}`, now: 1_000_000 },
    ]);
  });

  it.each([408, 429])('a %i is retried with back-off like a server fault', async (status) => {
    const { host, uploader, waits } = await setup(() => ({ status, body: '' }));
    await uploader.uploadPendingSales(session);
    expect(waits).toHaveLength(4);
    expect(host.callsOf('mark_sale_refused')).toHaveLength(0);
    expect(host.sales[0].status).toBe('failed');
  });

  it('lets a new sale through however many refused sales wait ahead of it, and offers them again when due', async () => {
    const { host, uploader, salePosts, advance } = await setup(
      refusal((n) => n <= 100),
      100,
    );
    await uploader.uploadPendingSales(session);
    expect(salePosts()).toHaveLength(100);
    host.queueSale(sale(101));
    await uploader.uploadPendingSales(session);
    expect(salePosts()).toHaveLength(101);
    expect(host.sales[100].status).toBe('synced');
    // A minute later the refused ones are offered once more, then wait two minutes.
    advance(60_000);
    await uploader.uploadPendingSales(session);
    expect(salePosts()).toHaveLength(201);
    advance(60_000);
    await uploader.uploadPendingSales(session);
    expect(salePosts()).toHaveLength(201);
    expect(host.sales[0].refusals).toBe(2);
  });
});

describe('a run that goes stale', () => {
  it('stops during a back-off wait and posts nothing more', async () => {
    const { uploader, salePosts, waits } = await setup(() => ({ status: 503, body: '' }), 3);
    let ended = false;
    uploader.uploaderTiming.sleep = (ms) => {
      waits.push(ms);
      ended = true; // the cashier signs out while the run waits
      return Promise.resolve();
    };
    const held: Session[] = [];
    const failure: unknown = await uploader
      .uploadPendingSales(session, { stale: () => ended, hold: (s) => held.push(s) })
      .catch((e: unknown) => e);
    expect(String(failure)).toContain('Синхронизация остановлена');
    expect(salePosts()).toHaveLength(1);
    expect(held).toEqual([]);
  });

  it('neither holds nor stores a session refreshed after the sign-out', async () => {
    const { host, uploader, session: store, refreshCalls } = await setup(() => ({ status: 401, body: '' }), 2);
    await store.saveSession(session);
    let ended = false;
    const realServer = host.server;
    host.server = (req) => {
      if (req.url.endsWith('/auth/refresh')) ended = true; // signed out while the refresh is on the wire
      return realServer(req);
    };
    const held: Session[] = [];
    await expect(
      uploader.uploadPendingSales(session, { stale: () => ended, hold: (s) => held.push(s) }),
    ).rejects.toThrow('Синхронизация остановлена');
    expect(refreshCalls()).toHaveLength(1);
    expect(held).toEqual([]);
    await expect(store.loadSession()).resolves.toEqual(session);
  });
});

// Where a test's catalogue is shown: out of sight, or each list into `shown`.
const ignored: FetchedShow = { version: () => null, update: () => true, whole: () => true };
function collect(shown: unknown[]): FetchedShow {
  return {
    version: () => null,
    update: (u) => shown.push(u.products ?? u.changed) > 0,
    whole: (list) => shown.push(list) > 0,
  };
}

describe('a run abandoned while a request is open', () => {
  const products = [{ id: 'p-1', sku: 'S1', name: 'Хлеб', category: 'Хлеб', price: 35, updatedAt: 't' }];
  it.each([
    ['a sale being posted', '/sales', 'upload'],
    ['a token refresh', '/auth/refresh', 'catalogue'],
    ['the catalogue', '/products', 'catalogue'],
  ] as const)('cancels %s in the host when the run goes stale', async (_case, path, work) => {
    const { host, uploader } = await setup(accepted, work === 'upload' ? 1 : 0);
    const inner = host.server;
    host.server = (req) => {
      if (new URL(req.url).pathname === new URL(base + path).pathname) return new Promise(() => {}); // never answered
      return req.url.startsWith(`${base}/products`) ? jsonAnswer(200, products) : inner(req);
    };
    const controller = new AbortController();
    const run = { stale: () => controller.signal.aborted, hold: () => {}, signal: controller.signal };
    const running =
      work === 'upload' ? uploader.uploadPendingSales(session, run) : uploader.refreshCatalogue(session, ignored, run);
    await vi.waitFor(() =>
      expect(host.requests.map((r) => new URL(r.url).pathname)).toContain(new URL(base + path).pathname),
    );
    controller.abort();
    await expect(running).rejects.toBeDefined();
    const sends = host.callsOf('http|fetch_send');
    expect(host.callsOf('http|fetch_cancel')).toEqual([sends[sends.length - 1]]);
    // The sale stays queued, for a later run to post under the same key.
    expect(host.sales.map((r) => r.status)).toEqual(work === 'upload' ? ['pending'] : []);
  });
});

describe('back-off timing', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  // A wall clock set back during a wait (the system correcting a wrong time) must not lengthen it.
  it.each([
    ['as it is', 0],
    ['set back a day during the first wait', 24 * 3600_000],
  ])('waits on the real timer between attempts, with the wall clock %s', async (_, setBackMs) => {
    vi.useFakeTimers();
    const { host, uploader } = await loadServerLink();
    vi.spyOn(Math, 'random').mockReturnValue(0);
    host.server = () => ({ status: 503, body: '' });
    host.queueSale(sale(1));
    const run = uploader.uploadPendingSales(session);
    await vi.advanceTimersByTimeAsync(0);
    expect(host.requests).toHaveLength(1);
    vi.setSystemTime(Date.now() - setBackMs);
    await vi.advanceTimersByTimeAsync(799);
    expect(host.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1600 + 3200 + 6400);
    await run;
    expect(host.requests).toHaveLength(5);
  });

  it.each([
    [0, 0, 800],
    [3, 0.999999, 6400 + 299],
    [5, 0, 15000],
  ])('backoffMs(%i) with random %f is %i', async (attempt, r, ms) => {
    const { uploader } = await loadServerLink();
    expect(uploader.backoffMs(attempt, () => r)).toBe(ms);
  });

  it('never splits a surrogate pair when cutting a reason', async () => {
    const { uploader } = await loadServerLink();
    const text = 'a' + '😀'.repeat(600);
    const cut = uploader.firstChars(text, 500);
    expect([...cut]).toHaveLength(500);
    expect(cut.endsWith('😀')).toBe(true);
  });
});

describe('refreshCatalogue', () => {
  const products = [
    { id: 'p-1', sku: 'S1', name: 'Хлеб', category: 'Хлеб', price: 35, photoUrl: null, updatedAt: 't' },
    { id: 'p-2', sku: 'S2', name: 'Молоко', category: 'Молоко', price: 89.9, photoUrl: null, updatedAt: 't' },
  ];

  async function catalogueSetup() {
    const link = await setup(accepted, 0);
    const inner = link.host.server;
    link.host.server = (req) => (req.url.startsWith(`${base}/products`) ? jsonAnswer(200, products) : inner(req));
    return link;
  }

  it('always refreshes, then loads, shows and caches the catalogue with the new token', async () => {
    const { host, uploader } = await catalogueSetup();
    const shown: unknown[] = [];
    const next = await uploader.refreshCatalogue(session, collect(shown));
    expect(host.requests.map((r) => r.url)).toEqual([`${base}/auth/refresh`, `${base}/products?point_id=pt-001`]);
    expect(host.requests[1].headers).toEqual([['authorization', 'Bearer at-1']]);
    expect(shown).toEqual([products]);
    expect(host.products).toEqual(products);
    expect(next).toEqual({ ...session, accessToken: 'at-1', refreshToken: 'rt-1' });
  });

  it('names the host’s number of the list on screen, so that only what changed since comes back', async () => {
    const { host, uploader } = await catalogueSetup();
    let version: number | null = null;
    const show: FetchedShow = {
      version: () => version,
      update: (u) => {
        version = u.version;
        return true;
      },
      whole: () => true,
    };
    await uploader.refreshCatalogue(session, show);
    await uploader.refreshCatalogue(session, show);
    expect(host.callsOf('take_catalogue_body').map((a) => a.since)).toEqual([null, 1]);
  });

  it('still shows the list and yields the session when caching fails, with a console warning', async () => {
    const { host, uploader } = await catalogueSetup();
    host.failNext('cache_products', 'database is locked');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const shown: unknown[] = [];
    const next = await uploader.refreshCatalogue(session, collect(shown));
    expect(shown).toEqual([products]);
    expect(next.accessToken).toBe('at-1');
    expect(warn).toHaveBeenCalledWith('Не удалось сохранить товары локально:', 'database is locked');
  });

  it('writes the cache only when the catalogue differs from what it holds, and again after a failure', async () => {
    const { host, uploader } = await catalogueSetup();
    host.catalogueReadInPage = true; // the page's own check: the host makes its own
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const refresh = () => uploader.refreshCatalogue(session, ignored);
    const price = products[1].price;
    onTestFinished(() => {
      products[1].price = price;
    });
    await refresh();
    await refresh(); // the same catalogue: written once
    expect(host.callsOf('cache_products')).toHaveLength(1);

    products[1].price = 92;
    await refresh();
    expect(host.callsOf('cache_products')).toHaveLength(2);
    expect(host.products).toEqual(products);

    host.failNext('cache_products', 'disk full');
    products[1].price = 95;
    await refresh(); // fails
    await refresh(); // the same catalogue, but the cache does not hold it
    expect(host.callsOf('cache_products')).toHaveLength(4);
    expect(host.products).toEqual(products);
    await refresh();
    expect(host.callsOf('cache_products')).toHaveLength(4);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it('does not rewrite a cache that holds the same products, read back in name order', async () => {
    const { host, uploader } = await catalogueSetup();
    host.catalogueReadInPage = true; // the page's own check: the host makes its own
    const commands = await import('../host/hostCommands');
    // The server sends a field the cache does not keep; the cache reads back sorted by name,
    // with no photo as null.
    const sent = products.map((p) => ({ ...p, stock: 4 }));
    host.server = (req) =>
      req.url.startsWith(`${base}/products`)
        ? jsonAnswer(200, sent)
        : jsonAnswer(200, { accessToken: 'at-1', refreshToken: 'rt-1' });
    host.products = [products[1], { ...products[0], photoUrl: null }] as unknown as JsonObject[];
    await commands.getProducts();
    await uploader.refreshCatalogue(session, ignored);
    expect(host.callsOf('cache_products')).toHaveLength(0);

    sent[0] = { ...sent[0], name: 'Хлеб белый' };
    await uploader.refreshCatalogue(session, ignored);
    expect(host.callsOf('cache_products')).toHaveLength(1);
  });

  // A back office that gives ETag and Last-Modified and answers 304 to them; `version` changes
  // the catalogue.
  async function conditionalSetup(give: { etag: boolean; lastModified: boolean }) {
    const link = await setup(accepted, 0);
    const inner = link.host.server;
    const state = { version: 1 };
    const etag = () => `W/"v${state.version}"`;
    const lastModified = () => `Thu, 17 Dec 2026 0${state.version}:00:00 GMT`;
    link.host.server = (req) => {
      if (!req.url.startsWith(`${base}/products`)) return inner(req);
      const header = (name: string) => req.headers.find(([n]) => n === name)?.[1];
      const headers: [string, string][] = [['content-type', 'application/json']];
      if (give.etag) headers.push(['etag', etag()]);
      if (give.lastModified) headers.push(['last-modified', lastModified()]);
      const inm = header('if-none-match');
      const ims = header('if-modified-since');
      const unchanged = give.etag && inm !== undefined ? inm === etag() : give.lastModified && ims === lastModified();
      if (unchanged) return { status: 304, headers };
      return { status: 200, headers, body: products.map((p) => ({ ...p, price: p.price + state.version })) };
    };
    const catalogueRequests = () => link.host.requests.filter((r) => r.url.startsWith(`${base}/products`));
    return { ...link, state, catalogueRequests };
  }

  it.each([
    [
      { etag: true, lastModified: true },
      [
        ['if-none-match', 'W/"v1"'],
        ['if-modified-since', 'Thu, 17 Dec 2026 01:00:00 GMT'],
      ],
    ],
    [{ etag: true, lastModified: false }, [['if-none-match', 'W/"v1"']]],
    [{ etag: false, lastModified: true }, [['if-modified-since', 'Thu, 17 Dec 2026 01:00:00 GMT']]],
  ])('with %j asks with them, and an unchanged catalogue is neither shown nor cached', async (give, asked) => {
    const { host, uploader, state, catalogueRequests } = await conditionalSetup(give);
    const shown: unknown[] = [];
    await uploader.refreshCatalogue(session, collect(shown));
    expect(catalogueRequests()[0].headers).toEqual([['authorization', 'Bearer at-1']]);
    const kept = host.validators;
    expect(kept).toMatchObject({ pointId: 'pt-001' });

    await uploader.refreshCatalogue(session, collect(shown));
    expect(catalogueRequests()[1].headers).toEqual([['authorization', 'Bearer at-2'], ...asked]);
    expect(shown).toHaveLength(1);
    expect(host.cacheWrites).toHaveLength(1);
    expect(host.callsOf('set_catalogue_validators')).toHaveLength(1);
    expect(host.validators).toEqual(kept);

    state.version = 2;
    await uploader.refreshCatalogue(session, collect(shown));
    expect(shown).toHaveLength(2);
    expect(host.cacheWrites).toHaveLength(2);
    expect(host.validators).not.toEqual(kept);
    expect(host.validators).toMatchObject({ pointId: 'pt-001' });
  });

  it('asks with the validators kept with the cache from the first request of a new page', async () => {
    const { host, uploader } = await conditionalSetup({ etag: true, lastModified: true });
    host.validators = { pointId: 'pt-001', etag: 'W/"v1"', lastModified: null };
    const shown: unknown[] = [];
    await uploader.refreshCatalogue(session, collect(shown));
    expect(host.requests[1].headers).toContainEqual(['if-none-match', 'W/"v1"']);
    expect(shown).toEqual([]);
    expect(host.cacheWrites).toHaveLength(0);

    // Another point's validators are not sent for this one.
    const other = await conditionalSetup({ etag: true, lastModified: true });
    other.host.validators = { pointId: 'pt-002', etag: 'W/"v1"', lastModified: null };
    await other.uploader.refreshCatalogue(session, ignored);
    expect(other.host.requests[1].headers).toEqual([['authorization', 'Bearer at-1']]);
  });

  it('forgets them when the cache could not be written, and asks for the whole catalogue again', async () => {
    const { host, uploader, catalogueRequests } = await conditionalSetup({ etag: true, lastModified: true });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    host.validators = { pointId: 'pt-001', etag: 'W/"v0"', lastModified: null };
    host.failNext('cache_products', 'disk full');
    await uploader.refreshCatalogue(session, ignored);
    expect(host.validators).toBeNull();
    await uploader.refreshCatalogue(session, ignored);
    expect(catalogueRequests()[1].headers).toEqual([['authorization', 'Bearer at-2']]);
    expect(host.cacheWrites).toHaveLength(1); // the second; the first failed
    expect(host.validators).toMatchObject({ etag: 'W/"v1"' });
  });

  it('keeps no validators for a list that its run, gone stale while the host took it, did not show', async () => {
    const { host, uploader, state, catalogueRequests } = await conditionalSetup({ etag: true, lastModified: true });
    const shown: unknown[] = [];
    let stale = false;
    // As the page's screen: a run gone stale shows nothing.
    const screen = collect(shown);
    const page: FetchedShow = {
      version: screen.version,
      update: (u) => !stale && screen.update(u),
      whole: (list) => !stale && screen.whole(list),
    };
    await uploader.refreshCatalogue(session, page);
    expect(host.validators).toMatchObject({ etag: 'W/"v1"' });

    // The prices change; the run goes stale (a sign-out, its deadline) as the host takes the body.
    state.version = 2;
    const release = host.hold('take_catalogue_body');
    const running = uploader.refreshCatalogue(session, page, { stale: () => stale, hold: () => {} });
    await vi.waitFor(() => expect(host.callsOf('take_catalogue_body')).toHaveLength(2));
    stale = true;
    release();
    await running;
    expect(shown).toHaveLength(1);
    expect(host.validators).not.toMatchObject({ etag: 'W/"v2"' });

    // The next run asks so that the new list comes again, and shows it.
    stale = false;
    await uploader.refreshCatalogue(session, page);
    expect(catalogueRequests()[2].headers).not.toContainEqual(['if-none-match', 'W/"v2"']);
    expect(shown).toEqual([
      products.map((p) => ({ ...p, price: p.price + 1 })),
      products.map((p) => ({ ...p, price: p.price + 2 })),
    ]);
    expect(host.validators).toMatchObject({ etag: 'W/"v2"' });
  });

  it('a back office without validators: no new header, no new host command', async () => {
    const { host, uploader, catalogueRequests } = await conditionalSetup({ etag: false, lastModified: false });
    await uploader.refreshCatalogue(session, ignored);
    await uploader.refreshCatalogue(session, ignored);
    expect(catalogueRequests().map((r) => r.headers)).toEqual([
      [['authorization', 'Bearer at-1']],
      [['authorization', 'Bearer at-2']],
    ]);
    expect(host.callsOf('set_catalogue_validators')).toHaveLength(0);
    // A 304 to a request that asked nothing fails as any other status.
    host.server = (req) =>
      req.url.includes('/products') ? { status: 304 } : jsonAnswer(200, { accessToken: 'a', refreshToken: 'r' });
    await expect(uploader.refreshCatalogue(session, ignored)).rejects.toThrow('API error 304: ');
  });

  it('shows and caches nothing when the catalogue cannot be loaded', async () => {
    const { host, uploader } = await catalogueSetup();
    host.server = (req) =>
      req.url.includes('/products')
        ? { status: 502, body: 'bad gateway' }
        : jsonAnswer(200, { accessToken: 'a', refreshToken: 'r' });
    const shown: unknown[] = [];
    await expect(uploader.refreshCatalogue(session, collect(shown))).rejects.toThrow('API error 502: bad gateway');
    expect(shown).toEqual([]);
    expect(host.cacheWrites).toHaveLength(0);
  });
});
