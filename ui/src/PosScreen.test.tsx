import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';

import { ApiClient } from './server/apiClient';
import { setTransport } from './host/bridge';
import { cacheProducts } from './host/hostCommands';
import { PosScreen } from './PosScreen';
import { missNoticeMs } from './keyboard/searchStore';
import { printNoticeMs } from './sale/usePrinting';
import { runDeadlineMs, syncIntervalMs } from './server/syncCycle';
import { SalesUploader, type FetchedShow, type RunControl } from './server/salesUploader';
import { SessionStore } from './server/sessionStore';
import type { CartLine, JsonObject, JsonValue, LocalSale, Product, Session, ShiftReport } from './core/types';

vi.mock('./server/sessionStore', () => ({
  SessionStore: {
    loadSession: vi.fn(),
    saveSession: vi.fn(),
    clearSession: vi.fn(),
    signIn: vi.fn(),
    signOut: vi.fn(),
    getDeviceId: vi.fn(),
  },
}));
vi.mock('./server/apiClient', () => ({ ApiClient: { fetchProducts: vi.fn() } }));
vi.mock('./server/salesUploader', () => ({
  SalesUploader: { uploadPendingSales: vi.fn(), refreshCatalogue: vi.fn(), loadCatalogue: vi.fn() },
}));

const store = vi.mocked(SessionStore);
// The catalogue as the mocked uploader's load fetches it.
const api = ApiClient as unknown as { fetchProducts: Mock<(token: string, point: string) => Promise<Product[]>> };
const uploader = vi.mocked(SalesUploader);

const session: Session = {
  accessToken: 'acc-1',
  refreshToken: 'ref-1',
  userId: 'user-7',
  pointId: 'point-3',
  pointName: 'Точка на Чуй',
  companyName: 'Zelvora',
};
const refreshed: Session = { ...session, accessToken: 'acc-2', refreshToken: 'ref-2' };

function product(id: string, name: string, price: number): Product {
  return { id, sku: `sku-${id}`, name, category: 'Напитки', price, photoUrl: null, updatedAt: '2026-01-01' };
}
const tea = product('p1', 'Чай', 45.5);
const bread = product('p2', 'Хлеб', 30);

// The host side of the bridge: records every command and answers from a table.
interface HostCall {
  name: string;
  args: JsonObject;
}
let hostCalls: HostCall[];
// An answer may call `succeeded` before it settles, as the host does for a long value.
let hostAnswers: Record<string, (args: JsonObject, succeeded: () => void) => Promise<JsonValue>>;

function calls(name: string): JsonObject[] {
  return hostCalls.filter((c) => c.name === name).map((c) => c.args);
}

// A promise whose settling the test decides.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let online = true;

async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });
}

async function tick() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(syncIntervalMs);
  });
}

async function click(element: Element) {
  await act(async () => {
    fireEvent.click(element);
  });
  await flush();
}

function goOffline() {
  online = false;
  act(() => {
    window.dispatchEvent(new Event('offline'));
  });
}

function goOnline() {
  online = true;
  act(() => {
    window.dispatchEvent(new Event('online'));
  });
}

function indicator(): string {
  return document.querySelector('.network')?.textContent ?? '';
}

function cartLines(): string[][] {
  return [...document.querySelectorAll('.cart-line')].map((line) =>
    [...line.querySelectorAll('span')].map((s) => s.textContent ?? ''),
  );
}

function card(name: string): Element {
  const found = [...document.querySelectorAll('.product-card')].find(
    (c) => c.querySelector('.name')?.textContent === name,
  );
  if (!found) throw new Error(`no card ${name}`);
  return found;
}

async function start() {
  render(<PosScreen />);
  await flush();
}

beforeEach(() => {
  vi.resetAllMocks();
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
  online = true;
  vi.spyOn(navigator, 'onLine', 'get').mockImplementation(() => online);
  hostCalls = [];
  hostAnswers = {
    init_db: async () => null,
    get_products: async () => [tea, bread],
    cache_products: async () => null,
    insert_pending_sale: async () => null,
  };
  setTransport({
    send: (name, args, succeeded) => {
      hostCalls.push({ name, args });
      const answer = hostAnswers[name];
      return answer ? answer(args, succeeded ?? (() => {})) : Promise.reject(`Command ${name} not found`);
    },
  });
  store.loadSession.mockResolvedValue(null);
  store.saveSession.mockResolvedValue(undefined);
  store.clearSession.mockResolvedValue(undefined);
  store.signIn.mockResolvedValue(session);
  store.signOut.mockResolvedValue(undefined);
  store.getDeviceId.mockResolvedValue('dev-1234');
  api.fetchProducts.mockResolvedValue([tea, bread]);
  uploader.uploadPendingSales.mockImplementation(async (s: Session) => s);
  // The sign-in's catalogue, as the uploader loads it: fetched, shown unless stale, cached.
  uploader.loadCatalogue.mockImplementation(async (s: Session, show: FetchedShow, run) => {
    const list = await api.fetchProducts(s.accessToken, s.pointId);
    if (run?.stale()) throw new Error('stale');
    show.whole(list);
    await cacheProducts(list);
  });
  uploader.refreshCatalogue.mockImplementation(async (s: Session, show: FetchedShow) => {
    show.whole([tea, bread]);
    return s;
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setTransport(undefined);
});

describe('start-up', () => {
  it('shows the sales screen with the cached catalogue when a session is stored, then syncs once', async () => {
    store.loadSession.mockResolvedValue(session);
    uploader.refreshCatalogue.mockImplementation(async () => refreshed);
    await start();
    // The start-up commands; the top bar's reads and the diagnostics log come beside them.
    const additions = (name: string) =>
      name === 'get_queue_summary' || name === 'list_parked_receipts' || name.startsWith('log|');
    expect(hostCalls.map((c) => c.name).filter((n) => !additions(n))).toEqual(['init_db', 'get_products']);
    expect([...document.querySelectorAll('.product-card .name')].map((n) => n.textContent)).toEqual(['Чай', 'Хлеб']);
    expect(uploader.refreshCatalogue).toHaveBeenCalledTimes(1);
    expect(uploader.refreshCatalogue.mock.calls[0][0]).toBe(session);
    expect(indicator()).toBe('🟢 Online');
    // Adopting the refreshed session syncs nothing more until the timer fires.
    await flush();
    expect(uploader.refreshCatalogue).toHaveBeenCalledTimes(1);
    expect(uploader.uploadPendingSales).not.toHaveBeenCalled();
    await tick();
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(1);
    expect(uploader.uploadPendingSales.mock.calls[0][0]).toBe(refreshed);
  });

  describe('in order: the cached catalogue, then the session and its first sync, then the device id', () => {
    // The host has read the cache and says so at once; its text reaches the page when the test
    // says.
    let catalogue: ReturnType<typeof deferred<JsonValue>>;
    let events: string[];
    beforeEach(() => {
      catalogue = deferred<JsonValue>();
      hostAnswers.get_products = (_args, succeeded) => {
        succeeded();
        return catalogue.promise;
      };
      store.loadSession.mockResolvedValue(session);
      events = [];
      uploader.refreshCatalogue.mockImplementation(async (s: Session) => {
        events.push(`refresh, sales screen ${document.querySelector('.pos-layout') !== null}`);
        return s;
      });
      store.getDeviceId.mockImplementation(async () => {
        events.push('device id');
        return 'dev-1234';
      });
    });

    it('sends nothing to the server until the catalogue is read, and syncs at once after', async () => {
      await start();
      expect(uploader.refreshCatalogue).not.toHaveBeenCalled();
      expect(document.querySelector('.login-screen')).not.toBeNull();
      catalogue.resolve([tea, bread]);
      await flush();
      expect([...document.querySelectorAll('.product-card .name')].map((n) => n.textContent)).toEqual(['Чай', 'Хлеб']);
      // The first request goes out before the sales screen is drawn.
      expect(events).toEqual(['refresh, sales screen false', 'device id']);
      expect(uploader.refreshCatalogue.mock.calls[0][0]).toBe(session);
    });

    it('keeps the stored session, unspent, when the catalogue cannot be read after all', async () => {
      // Had a refresh gone out, it would spend the stored refresh token and answer late.
      const refreshAnswer = deferred<Session>();
      uploader.refreshCatalogue.mockImplementation(() => refreshAnswer.promise);
      await start();
      catalogue.reject('the reply could not be read: 404');
      await flush();
      refreshAnswer.resolve(refreshed);
      await flush();
      expect(document.querySelector('.error')?.textContent).toBe('the reply could not be read: 404');
      expect(document.querySelector('.login-screen')).not.toBeNull();
      expect(uploader.refreshCatalogue).not.toHaveBeenCalled();
      expect(store.clearSession).not.toHaveBeenCalled();
      expect(store.saveSession).not.toHaveBeenCalled();
      expect(store.getDeviceId).not.toHaveBeenCalled();
      await tick();
      expect(uploader.uploadPendingSales).not.toHaveBeenCalled();
    });

    it('keeps the session and catalogue of a cashier who signed in before the cache’s arrived', async () => {
      const other: Session = { ...session, pointName: 'Ош базар', accessToken: 'acc-9', refreshToken: 'ref-9' };
      store.signIn.mockResolvedValue(other);
      api.fetchProducts.mockResolvedValue([bread]);
      await start();
      await click(screen.getByText('Войти'));
      catalogue.resolve([tea, bread]);
      await flush();
      expect(document.querySelector('.point-name')?.textContent).toBe('Ош базар');
      expect([...document.querySelectorAll('.product-card .name')].map((n) => n.textContent)).toEqual(['Хлеб']);
      expect(uploader.refreshCatalogue.mock.calls.map((c) => c[0])).toEqual([other]);
    });
  });

  it('makes no first sync without a connection', async () => {
    online = false;
    store.loadSession.mockResolvedValue(session);
    await start();
    expect(document.querySelector('.pos-layout')).not.toBeNull();
    expect(indicator()).toBe('🔴 Offline');
    expect(uploader.refreshCatalogue).not.toHaveBeenCalled();
    await tick();
    expect(uploader.uploadPendingSales).not.toHaveBeenCalled();
  });

  it.each([
    ['init_db', 'db not initialized', false],
    ['loadSession', 'store|load failed', false],
    ['get_products', 'no such table: products', false],
    ['getDeviceId', 'store|save failed', true],
  ])('a failure of %s shows its text and skips the rest', async (step, text, salesScreen) => {
    store.loadSession.mockResolvedValue(session);
    if (step === 'loadSession') store.loadSession.mockRejectedValue(text);
    else if (step === 'getDeviceId') store.getDeviceId.mockRejectedValue(text);
    else hostAnswers[step] = () => Promise.reject(text);
    await start();
    expect(document.querySelector('.error')?.textContent).toBe(text);
    // Up to the products, a failure leaves the cashier signed out even with a stored session.
    expect(document.querySelector('.pos-layout') !== null).toBe(salesScreen);
    expect(document.querySelector('.login-screen') !== null).toBe(!salesScreen);
    if (step === 'init_db') expect(store.loadSession).not.toHaveBeenCalled();
    if (step !== 'getDeviceId') expect(store.getDeviceId).not.toHaveBeenCalled();
  });
});

describe('sign-in', () => {
  async function signIn(login: string, password: string) {
    await act(async () => {
      fireEvent.input(screen.getByPlaceholderText('Логин'), { target: { value: login } });
      fireEvent.input(screen.getByPlaceholderText('Пароль'), { target: { value: password } });
    });
    await click(screen.getByText('Войти'));
  }

  it('signs in with the fields as typed, loads and caches the catalogue, keeps the fields', async () => {
    hostAnswers.get_products = async () => [];
    await start();
    await signIn(' kassir ', '');
    expect(store.signIn).toHaveBeenCalledWith(' kassir ', '');
    expect(api.fetchProducts).toHaveBeenCalledWith('acc-1', 'point-3');
    expect(calls('cache_products')).toEqual([{ products: [tea, bread] }]);
    expect(document.querySelectorAll('.product-card')).toHaveLength(2);
    expect(document.querySelector('.company-name')?.textContent).toBe('Zelvora');
    // Sign out again: the fields still hold what was typed.
    await click(screen.getByText('Выйти'));
    expect((screen.getByPlaceholderText('Логин') as HTMLInputElement).value).toBe(' kassir ');
  });

  it('keeps the sign-in screen and shows the server answer for a wrong password', async () => {
    store.signIn.mockRejectedValue(new Error('API error 401: {"error":"invalid credentials"}'));
    await start();
    await signIn('kassir', 'wrong');
    expect(document.querySelector('.login-card .error')?.textContent).toBe(
      'Error: API error 401: {"error":"invalid credentials"}',
    );
    expect(document.querySelector('.pos-layout')).toBeNull();
  });

  it('stays signed in when the catalogue request fails, and shows it as a banner', async () => {
    api.fetchProducts.mockRejectedValue('error sending request for url (https://api.test.local/api/pos/products)');
    await start();
    await signIn('kassir', 'demo');
    expect(document.querySelector('.error.banner')?.textContent).toBe(
      'error sending request for url (https://api.test.local/api/pos/products)',
    );
    expect(document.querySelector('.pos-layout')).not.toBeNull();
  });

  it('warns on the console when the catalogue cannot be cached, and shows it anyway', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    hostAnswers.get_products = async () => [];
    hostAnswers.cache_products = () => Promise.reject('database is locked');
    uploader.refreshCatalogue.mockImplementation(() => new Promise(() => {}));
    await start();
    await signIn('kassir', 'demo');
    expect(warn).toHaveBeenCalledWith('Не удалось сохранить товары локально:', 'database is locked');
    expect(document.querySelectorAll('.product-card')).toHaveLength(2);
  });

  it('clears the previous error at the start of a new attempt', async () => {
    store.signIn.mockRejectedValueOnce(new Error('API error 500: ')).mockReturnValueOnce(new Promise(() => {}));
    await start();
    await signIn('a', 'b');
    expect(document.querySelector('.error')?.textContent).toBe('Error: API error 500: ');
    await click(screen.getByText('Войти'));
    expect(document.querySelector('.error')).toBeNull();
  });
});

describe('cart and payment', () => {
  async function startSignedIn() {
    store.loadSession.mockResolvedValue(session);
    await start();
  }
  function insertedSales(): LocalSale[] {
    return calls('insert_pending_sale').map((a) => a.sale as LocalSale);
  }

  it('merges repeated products into one line in the order of first addition', async () => {
    await startSignedIn();
    await click(card('Чай'));
    await click(card('Хлеб'));
    await click(card('Чай'));
    expect(cartLines()).toEqual([
      ['Чай', 'x2', '91.00'],
      ['Хлеб', 'x1', '30.00'],
    ]);
    expect(document.querySelector('.total')?.textContent).toBe('Итого: 121.00 сом');
    await click(screen.getByText('Очистить'));
    expect(cartLines()).toEqual([]);
    expect(document.querySelector('.total')?.textContent).toBe('Итого: 0.00 сом');
  });

  it('counts quick successive clicks made before a redraw', async () => {
    await startSignedIn();
    const tile = card('Чай');
    await act(async () => {
      fireEvent.click(tile);
      fireEvent.click(tile);
      fireEvent.click(tile);
    });
    expect(cartLines()).toEqual([['Чай', 'x3', '136.50']]);
  });

  it('does nothing for an empty cart', async () => {
    await startSignedIn();
    await click(screen.getByText('Оплата наличными'));
    await click(screen.getByText('Оплата картой'));
    expect(calls('insert_pending_sale')).toEqual([]);
    expect(uploader.uploadPendingSales).not.toHaveBeenCalled();
    expect(indicator()).toBe('🟢 Online');
  });

  it('queues a complete sale, clears the cart and uploads at once when online', async () => {
    await startSignedIn();
    uploader.uploadPendingSales.mockImplementation(async () => refreshed);
    await click(card('Чай'));
    await click(card('Хлеб'));
    await click(screen.getByText('Оплата наличными'));
    const [sale] = insertedSales();
    expect(sale).toEqual({
      saleUuid: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/),
      timestamp: expect.stringMatching(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/),
      userId: 'user-7',
      deviceId: 'dev-1234',
      pointId: 'point-3',
      paymentMethod: 'cash',
      total: 75.5,
      status: 'pending',
      lines: [
        { productId: 'p1', name: 'Чай', unitPrice: 45.5, qty: 1 },
        { productId: 'p2', name: 'Хлеб', unitPrice: 30, qty: 1 },
      ],
    });
    expect(cartLines()).toEqual([]);
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(1);
    expect(indicator()).toBe('🟢 Online');
    // The upload's session is held from now on.
    await tick();
    expect(uploader.uploadPendingSales.mock.calls[1][0]).toBe(refreshed);
  });

  it('queues offline, leaves the indicator at offline, and the first tick online uploads', async () => {
    await startSignedIn();
    goOffline();
    await click(card('Хлеб'));
    await click(screen.getByText('Оплата картой'));
    expect(insertedSales().map((s) => s.paymentMethod)).toEqual(['card']);
    expect(cartLines()).toEqual([]);
    expect(indicator()).toBe('🔴 Offline');
    await tick();
    expect(uploader.uploadPendingSales).not.toHaveBeenCalled();
    goOnline();
    await tick();
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(1);
  });

  it('records an empty device id when start-up failed before loading it', async () => {
    store.getDeviceId.mockRejectedValue('store|load failed');
    await startSignedIn();
    await click(card('Чай'));
    await click(screen.getByText('Оплата наличными'));
    expect(insertedSales()[0].deviceId).toBe('');
  });

  it('keeps the cart and shows the failure when the sale cannot be queued; paying again takes it down', async () => {
    hostAnswers.insert_pending_sale = () => Promise.reject('database is locked');
    await startSignedIn();
    await click(card('Чай'));
    await click(screen.getByText('Оплата наличными'));
    expect(cartLines()).toEqual([['Чай', 'x1', '45.50']]);
    expect(document.querySelector('.error')?.textContent).toBe('database is locked');
    expect(uploader.uploadPendingSales).not.toHaveBeenCalled();

    hostAnswers.insert_pending_sale = () => Promise.resolve(null);
    await click(screen.getByText('Оплата наличными'));
    expect(cartLines()).toEqual([]);
    expect(document.querySelector('.error')).toBeNull();
  });

  it('turns one receipt into one sale however often the buttons are pressed while it is queued', async () => {
    const insert = deferred<JsonValue>();
    hostAnswers.insert_pending_sale = () => insert.promise;
    await startSignedIn();
    await click(card('Чай'));
    await click(screen.getByText('Оплата наличными'));
    await click(screen.getByText('Оплата наличными'));
    await click(screen.getByText('Оплата картой'));
    insert.resolve(null);
    await flush();
    await click(screen.getByText('Оплата наличными'));
    expect(insertedSales().map((s) => s.paymentMethod)).toEqual(['cash']);
  });

  it('keeps cards clicked while the sale is queued for the next receipt', async () => {
    const insert = deferred<JsonValue>();
    hostAnswers.insert_pending_sale = () => insert.promise;
    await startSignedIn();
    await click(card('Чай'));
    await click(screen.getByText('Оплата наличными'));
    await click(card('Хлеб'));
    await click(card('Чай'));
    insert.resolve(null);
    await flush();
    expect(insertedSales()[0].lines).toEqual([{ productId: 'p1', name: 'Чай', unitPrice: 45.5, qty: 1 }]);
    expect(cartLines()).toEqual([
      ['Хлеб', 'x1', '30.00'],
      ['Чай', 'x1', '45.50'],
    ]);
  });

  it('keeps a failed upload silent and sets the indicator by the connection', async () => {
    await startSignedIn();
    uploader.uploadPendingSales.mockImplementation(async () => {
      online = false;
      throw new Error('Сессия истекла, войдите снова');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await click(card('Чай'));
    await click(screen.getByText('Оплата наличными'));
    expect(indicator()).toBe('🔴 Offline');
    expect(document.querySelector('.error')).toBeNull();
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('after a sale is committed', () => {
  // What follows a payment, counted from the moment it is made: the top bar's two reads, the
  // upload and the slip. The upload is held, so the run's own read of the queue waits.
  const followers = () => ({
    queue: calls('get_queue_summary').length,
    parked: calls('list_parked_receipts').length,
    upload: uploader.uploadPendingSales.mock.calls.length,
    slip: calls('print|receipt').length,
  });

  it.each([
    { paid: 'a card sale', typed: [], button: 'Оплата картой', refused: false, each: 1 },
    { paid: 'cash with an amount', typed: ['1', '0', '0'], button: 'Оплата наличными', refused: false, each: 1 },
    { paid: 'a sale the host refuses', typed: [], button: 'Оплата наличными', refused: true, each: 0 },
    { paid: 'cash short of the total', typed: ['1', '0'], button: 'Оплата наличными', refused: false, each: 0 },
  ])('$paid: each follows $each time(s)', async (c) => {
    hostAnswers.get_queue_summary = async () => ({ waiting: 0, failed: 0, oldestTimestamp: null });
    hostAnswers.list_parked_receipts = async () => [];
    hostAnswers['print|receipt'] = async () => true;
    hostAnswers.insert_cash_sale = async () => ({ received: 100, change: 54.5 });
    if (c.refused) hostAnswers.insert_pending_sale = () => Promise.reject('database is locked');
    store.loadSession.mockResolvedValue(session);
    await start();
    uploader.uploadPendingSales.mockImplementation(() => new Promise(() => {}));
    await click(card('Чай'));
    await act(async () => {
      for (const key of c.typed) fireEvent.keyDown(window, { key });
      await vi.advanceTimersByTimeAsync(100);
    });
    const before = followers();
    await click(screen.getByText(c.button));
    const after = followers();
    const each = c.each;
    expect({
      queue: after.queue - before.queue,
      parked: after.parked - before.parked,
      upload: after.upload - before.upload,
      slip: after.slip - before.slip,
    }).toEqual({ queue: each, parked: each, upload: each, slip: each });
  });
});

describe('printing', () => {
  async function paidInCash(sessionStored = true) {
    if (sessionStored) store.loadSession.mockResolvedValue(session);
    await start();
    await click(card('Чай'));
    await click(screen.getByText('Оплата наличными'));
  }
  function notice(): string | null {
    return document.querySelector('.print-notice')?.textContent ?? null;
  }

  it.each([
    { payment: 'Оплата картой', typed: [] as string[], command: 'insert_pending_sale' },
    { payment: 'Оплата наличными', typed: ['1', '0', '0'], command: 'insert_cash_sale' },
  ])('stores the header a reprint will show with the sale ($command), then prints it', async (c) => {
    hostAnswers['print|receipt'] = async () => true;
    hostAnswers.insert_cash_sale = async () => ({ received: 100, change: 54.5 });
    await start();
    await act(async () => {
      fireEvent.input(screen.getByPlaceholderText(/логин/i), { target: { value: 'kassir' } });
    });
    await click(screen.getByText('Войти'));
    await click(card('Чай'));
    // The amount received, typed: it becomes the query once the keys pause.
    await act(async () => {
      for (const key of c.typed) fireEvent.keyDown(window, { key });
      await vi.advanceTimersByTimeAsync(100);
    });
    await click(screen.getByText(c.payment));
    const [stored] = calls(c.command);
    expect(stored.header).toEqual({ company: 'Zelvora', point: 'Точка на Чуй', cashier: 'kassir' });
    const names = hostCalls.map((call) => call.name);
    expect(names.indexOf('print|receipt')).toBeGreaterThan(names.indexOf(c.command));
    expect(calls('print|receipt')).toEqual([{ saleUuid: (stored.sale as LocalSale).saleUuid }]);
    expect(notice()).toBeNull();
  });

  it('prints nothing for a sale that was not queued', async () => {
    hostAnswers.insert_pending_sale = () => Promise.reject('database is locked');
    await paidInCash();
    expect(calls('print|receipt')).toEqual([]);
  });

  it('tells of a slip not printed for a few seconds, leaving the banner and the sale alone', async () => {
    const printing = deferred<JsonValue>();
    hostAnswers['print|receipt'] = () => printing.promise;
    await paidInCash();
    // The sale is done while the printer is still busy.
    expect(cartLines()).toEqual([]);
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(1);
    act(() => printing.reject('принтер не ответил вовремя'));
    await flush();
    expect(notice()).toBe('Чек не напечатан: принтер не ответил вовремя');
    expect(document.querySelector('.error')).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(printNoticeMs - 1);
    });
    expect(notice()).not.toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(notice()).toBeNull();
  });

  it('shows nothing when there is no printer', async () => {
    hostAnswers['print|receipt'] = async () => false;
    await paidInCash();
    expect(calls('print|receipt')).toHaveLength(1);
    expect(notice()).toBeNull();
  });

  it('prints the last slip again on F4, and tells when it could not', async () => {
    hostAnswers['print|reprint'] = () => Promise.reject('чеков ещё нет');
    store.loadSession.mockResolvedValue(session);
    await start();
    await act(async () => {
      fireEvent.keyDown(window, { key: 'F4' });
    });
    await flush();
    expect(calls('print|reprint')).toEqual([{}]);
    expect(notice()).toBe('Чек не напечатан: чеков ещё нет');
  });

  it('prints a closed shift with the figures the report shows', async () => {
    const open = {
      id: null,
      openedAt: null,
      closedAt: null,
      lastSaleId: 7,
      sales: 2,
      cashTotal: 100,
      cardTotal: 50,
      total: 150,
      refunds: 2,
      cashRefunds: 20,
      cardRefunds: 5,
      firstReceipt: 'aaaa0001',
      lastReceipt: 'bbbb0002',
      openingFloat: 0,
      expectedCash: 100,
      pending: 0,
      failed: 0,
      cashiers: [],
      countedCash: null,
      difference: null,
      previousId: null,
      nextId: null,
    };
    const closed = { ...open, id: 3, countedCash: 90, difference: -10 };
    hostAnswers.get_shift_report = async () => open;
    hostAnswers.close_shift = async () => closed;
    hostAnswers['print|report'] = async () => true;
    store.loadSession.mockResolvedValue(session);
    await start();
    for (const key of ['F2', '9', '0', 'Enter']) {
      await act(async () => {
        fireEvent.keyDown(window, { key });
      });
      await flush();
    }
    expect(calls('close_shift')).toHaveLength(1);
    const [printed] = calls('print|report');
    expect(printed).toMatchObject({
      title: 'Смена № 3',
      header: ['Zelvora', 'Точка на Чуй'],
      footer: ['Недостача: 10.00 сом'],
    });
    expect(printed.rows).toContainEqual(['Наличных должно быть', '100.00 сом']);
    expect(printed.rows).toContainEqual(['Пересчитано', '90.00 сом']);
    expect(printed.rows).toContainEqual(['Возвраты наличными', '20.00 сом']);
    expect(printed.rows).toContainEqual(['Возвраты картой', '5.00 сом']);
    expect(printed.rows).toContainEqual(['Первый чек', '№ AAAA0001']);
    expect(printed.rows).toContainEqual(['Последний чек', '№ BBBB0002']);
  });
});

describe('shift report', () => {
  const openShift: ShiftReport = {
    id: null,
    openedAt: null,
    closedAt: null,
    lastSaleId: 7,
    sales: 2,
    cashTotal: 100,
    cardTotal: 50,
    total: 150,
    refunds: 0,
    cashRefunds: 0,
    cardRefunds: 0,
    firstReceipt: 'aaaa0001',
    lastReceipt: 'bbbb0002',
    openingFloat: 0,
    expectedCash: 100,
    pending: 0,
    failed: 0,
    cashiers: [],
    countedCash: null,
    difference: null,
    previousId: 2,
    nextId: null,
  };
  const closedShift: ShiftReport = { ...openShift, id: 3, countedCash: 90, difference: -10 };
  const noSales: ShiftReport = { ...openShift, lastSaleId: 0, sales: 0, cashTotal: 0, total: 0, expectedCash: 0 };
  // The open shift as the host reports it now; an earlier shift by its number.
  let current: ShiftReport;

  beforeEach(() => {
    current = openShift;
    hostAnswers.get_shift_report = async (args) =>
      args.shift === null ? current : { ...closedShift, id: args.shift as number, nextId: 3 };
    hostAnswers['print|report'] = async () => true;
    store.loadSession.mockResolvedValue(session);
  });

  async function key(name: string) {
    await act(async () => {
      fireEvent.keyDown(window, { key: name });
    });
    await flush();
  }
  const title = () => document.querySelector('.shift-report h2')?.textContent ?? null;
  const typed = () => document.querySelector('.shift-report .typed')?.textContent ?? null;
  const notice = () => document.querySelector('.shift-report .error')?.textContent ?? null;
  const banner = () => document.querySelector('.error.banner')?.textContent ?? null;

  it.each([
    ['closes the shift', openShift, 'close_shift', closedShift, 'Смена № 3'],
    ['sets the opening float', noSales, 'set_opening_float', null, 'Текущая смена'],
  ] as const)('%s once, whatever keys come while it is being written', async (_case, shown, command, answer, after) => {
    current = shown;
    const written = deferred<JsonValue>();
    // A second write would meet the next shift, which has no sales yet.
    hostAnswers[command] = () => (calls(command).length === 1 ? written.promise : Promise.reject('В смене нет продаж'));
    await start();
    for (const name of ['F2', '9', '0', 'Enter']) await key(name);
    expect(calls(command)).toHaveLength(1);
    for (const name of ['Enter', 'ArrowLeft', 'Backspace', '5', 'Escape', 'Enter']) await key(name);
    if (command === 'set_opening_float') current = { ...noSales, openingFloat: 90, expectedCash: 90 };
    written.resolve(answer);
    await flush();
    expect(calls(command)).toHaveLength(1);
    expect(calls('get_shift_report').map((a) => a.shift)).not.toContain(2);
    expect([title(), notice(), typed()]).toEqual([after, null, answer === null ? '' : null]);
    // Once it is written, the keys work again.
    await key('Escape');
    expect(title()).toBeNull();
  });

  it.each([
    ['the `.` key of the Russian layout', 'ю', 'Period'],
    ['the `,` key of the Russian layout', 'б', 'Comma'],
    ['the keypad’s decimal key', ',', 'NumpadDecimal'],
  ])('types the separator of the cash counted with %s', async (_case, name, code) => {
    hostAnswers.close_shift = async () => closedShift;
    await start();
    for (const step of ['F2', '9', '0']) await key(step);
    await act(async () => {
      fireEvent.keyDown(window, { key: name, code });
    });
    await key('5');
    expect(typed()).toBe('90.5');
    await key('Enter');
    expect(calls('close_shift').map((a) => a.countedCash)).toEqual([90.5]);
  });

  it('takes the clicks while it is open: the sale under it stays as it is', async () => {
    await start();
    await click(card('Чай'));
    await key('F2');
    expect(title()).toBe('Текущая смена');
    await click(card('Хлеб'));
    await click(screen.getByText('Оплата наличными'));
    await click(screen.getByText('Выйти'));
    expect(cartLines()).toEqual([['Чай', 'x1', '45.50']]);
    expect(calls('insert_pending_sale')).toEqual([]);
    expect(store.signOut).not.toHaveBeenCalled();
    expect(title()).toBe('Текущая смена');
    await key('Escape');
    await click(card('Хлеб'));
    expect(cartLines()).toEqual([
      ['Чай', 'x1', '45.50'],
      ['Хлеб', 'x1', '30.00'],
    ]);
  });

  it('takes a key pressed as soon as it is drawn, before the next frame', async () => {
    await start();
    // Outside act: effects that wait for a frame stay waiting, as in the window between the
    // report's drawing and the next frame.
    const settle = async () => {
      for (let i = 0; i < 30; i += 1) await Promise.resolve();
    };
    fireEvent.keyDown(window, { key: 'F2' });
    await settle();
    expect(title()).toBe('Текущая смена');
    fireEvent.keyDown(window, { key: '5' });
    await settle();
    expect(typed()).toBe('5');
    await flush();
    expect(document.querySelector('.search-query')).toBeNull();
  });

  it('tells why F2 could not open it, until F2 opens it', async () => {
    hostAnswers.get_shift_report = () => Promise.reject('no such table: shifts');
    await start();
    await key('F2');
    expect(title()).toBeNull();
    expect(banner()).toBe('Отчёт смены не открыт: no such table: shifts');
    hostAnswers.get_shift_report = async () => openShift;
    await key('F2');
    expect(title()).toBe('Текущая смена');
    expect(banner()).toBeNull();
  });
});

describe('parked receipts', () => {
  type Stored = { id: number; pointId: string; parkedAt: string; lines: CartLine[] };
  let parked: Stored[];
  const summary = (r: Stored) => ({ id: r.id, parkedAt: r.parkedAt, lineCount: r.lines.length, total: 0 });

  beforeEach(() => {
    parked = [];
    let nextId = 1;
    const park = (receipt: JsonValue) => {
      const stored = { ...(receipt as Omit<Stored, 'id'>), id: nextId++ };
      parked.push(stored);
      return summary(stored);
    };
    hostAnswers.park_receipt = async (args) => park(args.receipt);
    hostAnswers.list_parked_receipts = async (args) => parked.filter((r) => r.pointId === args.pointId).map(summary);
    hostAnswers.take_parked_receipt = async (args) => {
      const taken = parked.find((r) => r.id === args.id && r.pointId === args.pointId);
      if (taken === undefined) throw `parked receipt ${String(args.id)} not found`;
      parked = parked.filter((r) => r !== taken);
      if (args.replacement !== null) park(args.replacement);
      return taken;
    };
  });

  async function key(name: string) {
    await act(async () => {
      fireEvent.keyDown(window, { key: name });
    });
    await flush();
  }
  const parkedText = () => document.querySelector('.parked')?.textContent ?? null;
  const listRows = () =>
    [...document.querySelectorAll('.parked-receipt')].map((row) => [
      row.classList.contains('selected') ? '>' : ' ',
      ...[...row.querySelectorAll('span')].slice(1).map((s) => s.textContent ?? ''),
    ]);

  it('parks with F6, recalls with F7 and Enter, and parks the receipt on screen in its place', async () => {
    store.loadSession.mockResolvedValue(session);
    await start();
    expect(parkedText()).toBeNull();
    await click(card('Чай'));
    await click(card('Чай'));
    await key('F6');
    expect(cartLines()).toEqual([]);
    expect(parkedText()).toBe('Отложено: 1');
    expect(parked[0]).toMatchObject({ pointId: 'point-3', lines: [{ productId: 'p1', unitPrice: 45.5, qty: 2 }] });

    await click(card('Хлеб'));
    await key('F7');
    expect(listRows()).toEqual([['>', '1 поз.', '0.00 сом']]);
    // The list takes the keys while it is open: the receipt's keys do nothing to the receipt.
    await key('-');
    await key('Escape');
    expect(document.querySelector('.parked-list')).toBeNull();
    expect(cartLines()).toEqual([['Хлеб', 'x1', '30.00']]);

    await key('F7');
    await key('Enter');
    expect(document.querySelector('.parked-list')).toBeNull();
    expect(cartLines()).toEqual([['Чай', 'x2', '91.00']]);
    expect(calls('take_parked_receipt')[0]).toMatchObject({
      pointId: 'point-3',
      id: 1,
      replacement: { pointId: 'point-3', lines: [{ productId: 'p2', qty: 1 }] },
    });
    expect(parkedText()).toBe('Отложено: 1');

    // An empty receipt parks nothing, and recalling onto it parks nothing in its place.
    await click(screen.getByText('Очистить'));
    await key('F6');
    await key('F7');
    await key('ArrowUp');
    await key('Enter');
    expect(cartLines()).toEqual([['Хлеб', 'x1', '30.00']]);
    expect(calls('take_parked_receipt')[1].replacement).toBeNull();
    expect(calls('park_receipt')).toHaveLength(1);
    expect(parkedText()).toBeNull();
    await key('F7');
    expect(document.querySelector('.parked-list')).toBeNull();
  });

  it('takes a receipt back at the prices of now, telling the old ones until it changes and naming what is gone', async () => {
    store.loadSession.mockResolvedValue(session);
    await start();
    await click(card('Чай'));
    await click(card('Чай'));
    await click(card('Хлеб'));
    await key('F6');
    // Meanwhile the tea is dearer, the bread is no longer sold, and salt has come.
    const salt = product('p3', 'Соль', 19.99);
    uploader.refreshCatalogue.mockImplementation(async (s: Session, show: FetchedShow) => {
      show.whole([{ ...tea, price: 50 }, salt]);
      return s;
    });
    await tick();
    expect([...document.querySelectorAll('.product-card .name')].map((n) => n.textContent)).toEqual(['Чай', 'Соль']);
    const dropped = () => document.querySelector('.dropped')?.textContent ?? null;

    await key('F7');
    await key('Enter');
    expect(cartLines()).toEqual([['Чай', 'x2', '100.00', 'было 91.00']]);
    expect(dropped()).toBe('Нет в каталоге, убрано из чека: Хлеб');
    expect(document.querySelector('.total')?.textContent).toBe('Итого: 100.00 сом');
    // Moving the selection leaves the receipt as it is; a product added changes it.
    await key('ArrowUp');
    expect(cartLines()[0]).toEqual(['Чай', 'x2', '100.00', 'было 91.00']);
    await click(card('Соль'));
    expect(cartLines()).toEqual([
      ['Чай', 'x2', '100.00'],
      ['Соль', 'x1', '19.99'],
    ]);
    expect(dropped()).toBeNull();
    await click(screen.getByText('Оплата картой'));
    expect((calls('insert_pending_sale')[0].sale as LocalSale).lines).toEqual([
      { productId: 'p1', name: 'Чай', unitPrice: 50, qty: 2 },
      { productId: 'p3', name: 'Соль', unitPrice: 19.99, qty: 1 },
    ]);
  });

  it('keeps the receipt and shows why when it cannot be parked or taken back', async () => {
    hostAnswers.park_receipt = () => Promise.reject('database is locked');
    store.loadSession.mockResolvedValue(session);
    await start();
    await click(card('Чай'));
    await key('F6');
    expect(cartLines()).toEqual([['Чай', 'x1', '45.50']]);
    expect(document.querySelector('.error')?.textContent).toBe('database is locked');
    expect(parkedText()).toBeNull();

    parked = [{ id: 9, pointId: 'point-3', parkedAt: new Date().toISOString(), lines: [] }];
    hostAnswers.take_parked_receipt = () => Promise.reject('parked receipt 9 not found');
    await key('F7');
    await key('Enter');
    expect(cartLines()).toEqual([['Чай', 'x1', '45.50']]);
    expect(document.querySelector('.error')?.textContent).toBe('parked receipt 9 not found');
  });
});

describe('synchronisation cycle', () => {
  it('uploads, then refreshes with the uploaded session, once per interval', async () => {
    store.loadSession.mockResolvedValue(session);
    await start();
    uploader.refreshCatalogue.mockClear();
    uploader.uploadPendingSales.mockImplementation(async () => refreshed);
    await tick();
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(1);
    expect(uploader.refreshCatalogue).toHaveBeenCalledTimes(1);
    expect(uploader.refreshCatalogue.mock.calls[0][0]).toBe(refreshed);
    await tick();
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(2);
    expect(uploader.refreshCatalogue).toHaveBeenCalledTimes(2);
  });

  it('skips ticks while a run is going and uploads a sale queued meanwhile at the next tick', async () => {
    store.loadSession.mockResolvedValue(session);
    await start();
    const slow = deferred<Session>();
    uploader.uploadPendingSales.mockImplementationOnce(() => slow.promise);
    await tick();
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(1);
    // A payment during the run queues its sale but starts no second upload.
    await click(card('Чай'));
    await click(screen.getByText('Оплата наличными'));
    expect(calls('insert_pending_sale')).toHaveLength(1);
    await tick();
    await tick();
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(1);
    slow.resolve(session);
    await flush();
    await tick();
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(2);
  });

  it('abandons a run that outlives its deadline: the next tick uploads a sale paid meanwhile', async () => {
    store.loadSession.mockResolvedValue(session);
    await start();
    // The tick's catalogue arrives a byte a second: its run hangs.
    const dripping = deferred<Session>();
    let hung: RunControl | undefined;
    uploader.refreshCatalogue.mockImplementationOnce(async (s, show, run) => {
      hung = run;
      const late = await dripping.promise;
      if (!run?.stale()) show.whole([bread]);
      return late ?? s;
    });
    await tick();
    expect(indicator()).toBe('🟡 Syncing');
    await click(card('Чай'));
    await click(screen.getByText('Оплата наличными'));
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(1); // the hung run's, before it hung
    const ticksToDeadline = Math.ceil(runDeadlineMs / syncIntervalMs);
    for (let i = 1; i < ticksToDeadline; i += 1) await tick();
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(1);
    expect(hung?.signal?.aborted).toBe(false);
    await tick();
    // Abandoned: its request is cancelled in the host; the next run starts.
    expect(hung?.signal?.aborted).toBe(true);
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(2);
    expect(indicator()).toBe('🟢 Online');
    // The abandoned run's late answer changes nothing; the store is put back to the held session.
    dripping.resolve(refreshed);
    await flush();
    expect([...document.querySelectorAll('.product-card .name')].map((n) => n.textContent)).toEqual(['Чай', 'Хлеб']);
    expect(store.saveSession.mock.calls.map((c) => c[0])).toEqual([session]);
    await tick();
    expect(uploader.uploadPendingSales.mock.calls.map((c) => c[0])).toEqual([session, session, session]);
  });

  it('writes a tick failure to the console, leaves the error text alone and goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    store.loadSession.mockResolvedValue(session);
    await start();
    uploader.uploadPendingSales.mockRejectedValueOnce(new Error('Сессия истекла, войдите снова'));
    await tick();
    expect(warn).toHaveBeenCalledWith('Ошибка синхронизации:', 'Error: Сессия истекла, войдите снова');
    expect(document.querySelector('.error')).toBeNull();
    expect(indicator()).toBe('🟢 Online');
    await tick();
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['tokens refreshed, catalogue failed: the stored session is held', refreshed, refreshed],
    ['token refresh failed: the store is empty and the held session stays', null, session],
  ])('after a failed tick, %s', async (_case, storedAfter, expectedNext) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    store.loadSession.mockResolvedValue(session);
    await start();
    uploader.refreshCatalogue.mockImplementationOnce(async () => {
      store.loadSession.mockResolvedValue(storedAfter);
      throw new Error('API error 503: ');
    });
    await tick();
    await tick();
    expect(uploader.uploadPendingSales).toHaveBeenCalledTimes(2);
    expect(uploader.uploadPendingSales.mock.calls[1][0]).toEqual(expectedNext);
  });

  it('shows a first-sync failure and sets the indicator by the connection', async () => {
    store.loadSession.mockResolvedValue(session);
    uploader.refreshCatalogue.mockImplementation(async () => {
      online = false;
      throw 'error sending request for url (https://api.test.local/api/pos/auth/refresh)';
    });
    await start();
    await flush();
    expect(document.querySelector('.error.banner')?.textContent).toBe(
      'error sending request for url (https://api.test.local/api/pos/auth/refresh)',
    );
    expect(indicator()).toBe('🔴 Offline');
  });

  it('follows the platform going offline at once, even during a sync', async () => {
    store.loadSession.mockResolvedValue(session);
    const slow = deferred<Session>();
    uploader.refreshCatalogue.mockImplementation(() => slow.promise);
    await start();
    expect(indicator()).toBe('🟡 Syncing');
    goOffline();
    expect(indicator()).toBe('🔴 Offline');
    goOnline();
    expect(indicator()).toBe('🟢 Online');
  });
});

describe('sign-out', () => {
  it('removes the session and keeps cart, products and the fields', async () => {
    store.loadSession.mockResolvedValue(session);
    await start();
    await click(card('Чай'));
    await click(screen.getByText('Выйти'));
    expect(store.signOut).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.login-screen')).not.toBeNull();
    await tick();
    expect(uploader.uploadPendingSales).not.toHaveBeenCalled();
    await act(async () => {
      fireEvent.click(screen.getByText('Войти'));
    });
    await flush();
    expect(cartLines()).toEqual([['Чай', 'x1', '45.50']]);
  });

  it('stays signed in when signing out fails', async () => {
    store.loadSession.mockResolvedValue(session);
    store.signOut.mockRejectedValue('store|save failed');
    await start();
    await click(screen.getByText('Выйти'));
    expect(document.querySelector('.pos-layout')).not.toBeNull();
    expect(document.querySelector('.error')).toBeNull();
  });

  it.each([
    ['succeeds', (d: ReturnType<typeof deferred<Session>>) => d.resolve(refreshed)],
    ['fails', (d: ReturnType<typeof deferred<Session>>) => d.reject(new Error('Сессия истекла, войдите снова'))],
  ])('discards a sync that %s after the cashier signed out, and re-clears the store', async (_, settle) => {
    store.loadSession.mockResolvedValue(session);
    const slow = deferred<Session>();
    const late = [product('p9', 'Поздний', 1)];
    uploader.refreshCatalogue.mockImplementation(async (_s, show) => {
      const next = await slow.promise;
      show.whole(late);
      return next;
    });
    await start();
    expect(indicator()).toBe('🟡 Syncing');
    await click(screen.getByText('Выйти'));
    expect(store.clearSession).not.toHaveBeenCalled();
    settle(slow);
    await flush();
    // The run's refresh may have written its session after the sign-out: the store is cleared again.
    expect(store.clearSession).toHaveBeenCalledTimes(1);
    expect(store.saveSession).not.toHaveBeenCalled();
    expect(document.querySelector('.login-screen')).not.toBeNull();
    expect(document.querySelector('.error')).toBeNull();
    // Signing in again shows the new cashier's screen, untouched by the old run.
    store.signIn.mockResolvedValue({ ...session, companyName: 'Second' });
    api.fetchProducts.mockReturnValue(new Promise(() => {}));
    uploader.refreshCatalogue.mockReturnValue(new Promise(() => {}));
    await click(screen.getByText('Войти'));
    expect(document.querySelector('.company-name')?.textContent).toBe('Second');
    expect(document.querySelectorAll('.product-card .name')[0].textContent).toBe('Чай');
    expect(indicator()).toBe('🟡 Syncing');
  });

  it('lets a new session wait for the old run, which restores the new session in the store', async () => {
    store.loadSession.mockResolvedValue(session);
    const slow = deferred<Session>();
    uploader.refreshCatalogue.mockImplementationOnce(() => slow.promise);
    await start();
    await click(screen.getByText('Выйти'));
    const second: Session = { ...session, userId: 'user-8', accessToken: 'acc-8' };
    store.signIn.mockResolvedValue(second);
    await click(screen.getByText('Войти'));
    // The new session's first sync waits: the old run may still send the old refresh token.
    expect(uploader.refreshCatalogue).toHaveBeenCalledTimes(1);
    slow.resolve(refreshed);
    await flush();
    expect(store.saveSession).toHaveBeenCalledWith(second);
    expect(uploader.refreshCatalogue).toHaveBeenCalledTimes(2);
    expect(uploader.refreshCatalogue.mock.calls[1][0]).toBe(second);
    expect(document.querySelector('.company-name')?.textContent).toBe('Zelvora');
  });
});

describe('cash received', () => {
  const matches = product('p3', 'Спички', 0.045);
  let clock = 1000;

  beforeEach(() => {
    const list = [tea, bread, matches];
    hostAnswers.get_products = async () => list;
    uploader.refreshCatalogue.mockImplementation(async (s: Session, show: FetchedShow) => {
      show.whole(list);
      return s;
    });
    // The host's change, as it works it out, is not the interface's business here.
    hostAnswers.insert_cash_sale = async (args) => ({ received: args.received, change: 0 });
    store.loadSession.mockResolvedValue(session);
  });

  // A key as a person types it: a tenth of a second after the one before, with its place on the
  // keyboard (`code`) as well as what the layout makes of it (`key`).
  async function press(key: string, code = '') {
    clock += 100;
    const event = new KeyboardEvent('keydown', { key, code, bubbles: true, cancelable: true });
    Object.defineProperty(event, 'timeStamp', { value: clock });
    await act(async () => {
      window.dispatchEvent(event);
      await vi.advanceTimersByTimeAsync(60);
    });
    await flush();
  }
  // Characters typed; "ю" and "б" are the `.` and `,` keys of the Russian layout.
  async function typeText(text: string) {
    const codes: Record<string, string> = { '.': 'Period', ',': 'Comma', ю: 'Period', б: 'Comma', ' ': 'Space' };
    for (const char of text) await press(char, codes[char] ?? '');
  }
  const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
  // The change after a cash payment, line by line: the change, then the cash taken and what it paid.
  const changeLines = () =>
    [...(document.querySelector('.tender:not(.short)')?.children ?? [])].map((l) => l.textContent);

  it('takes 0.04 for a total of 0.045: the total shows 0.04, and nothing is missing', async () => {
    await start();
    await click(card('Спички'));
    expect(text('.total')).toBe('Итого: 0.04 сом');
    await typeText('0.04');
    await press('F9', 'F9');
    expect(calls('insert_cash_sale')).toMatchObject([{ received: 0.04, sale: { total: 0.045 } }]);
    expect(changeLines()).toEqual(['Сдача: 0.00 сом', 'Получено: 0.04 сом', 'Оплачено: 0.04 сом']);
    expect(cartLines()).toEqual([]);
  });

  it.each<[string, string, 'F9' | 'button', number | 'refused' | 'plain']>([
    ['an amount', '100.5', 'F9', 100.5],
    ['"." typed on the Russian layout', '100ю50', 'F9', 100.5],
    ['"," typed on the Russian layout', '100б5', 'button', 100.5],
    ['a search', 'хлеб', 'F9', 'plain'],
    ['three decimals', '1.005', 'F9', 'refused'],
    ['three decimals, with the button', '1.005', 'button', 'refused'],
    ['digits grouped', '5 000', 'F9', 'refused'],
    ['ten whole digits', '1234567890', 'button', 'refused'],
    ['a letter among digits', '100я50', 'F9', 'refused'],
  ])('cash with %s typed (%j, %s)', async (_case, typed, via, outcome) => {
    await start();
    await click(card('Чай'));
    await typeText(typed);
    if (via === 'F9') await press('F9', 'F9');
    else await click(screen.getByText('Оплата наличными'));
    const received = calls('insert_cash_sale').map((c) => c.received);
    const plain = calls('insert_pending_sale').length;
    if (outcome === 'refused') {
      expect([received, plain]).toEqual([[], 0]);
      expect(text('.scan-miss')).toBe(`Не сумма: ${typed}`);
      expect(cartLines()).toEqual([['Чай', 'x1', '45.50']]);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(missNoticeMs);
      });
      expect(text('.scan-miss')).toBeNull();
      expect(text('.tender')).toBeNull();
    } else if (outcome === 'plain') {
      expect([received, plain]).toEqual([[], 1]);
      expect(text('.tender')).toBeNull();
    } else {
      expect([received, plain]).toEqual([[outcome], 0]);
      expect(changeLines()).toEqual(['Сдача: 0.00 сом', 'Получено: 100.50 сом', 'Оплачено: 100.50 сом']);
    }
  });

  it('ends what the cash came to with any change to the receipt, not with a move of the selection', async () => {
    await start();
    await click(card('Чай'));
    await click(card('Чай'));
    await typeText('50');
    await press('F9', 'F9');
    expect(text('.tender')).toBe('Получено: 50.00 сом · Не хватает: 41.00 сом');
    await press('Escape', 'Escape');
    await press('ArrowUp', 'ArrowUp');
    expect(text('.tender')).toBe('Получено: 50.00 сом · Не хватает: 41.00 сом');
    await press('-', 'Minus');
    expect(cartLines()).toEqual([['Чай', 'x1', '45.50']]);
    expect(text('.tender')).toBeNull();
  });
});

describe('shift journal and refunds', () => {
  const sold: JsonObject = {
    saleUuid: 'ab12cd34-0000-4000-8000-000000000001',
    timestamp: '2026-03-01T10:00:00Z',
    userId: 'u-1',
    deviceId: 'dev-1234',
    pointId: session.pointId,
    paymentMethod: 'cash',
    total: 121,
    status: 'synced',
    refundOf: null,
    lines: [
      { productId: 'p1', name: 'Чай', unitPrice: 45.5, qty: 2, returned: 0, left: 2 },
      { productId: 'p9', name: 'Сыр', unitPrice: 60, qty: 0.5, returned: 0, left: 0.5 },
    ],
  };
  const entry = (saleUuid: string, refundOf: string | null, total: number): JsonObject => ({
    saleUuid,
    timestamp: '2026-03-01T10:00:00Z',
    lines: 2,
    total,
    paymentMethod: 'cash',
    status: refundOf === null ? 'synced' : 'pending',
    refundOf,
  });
  let receipts: JsonObject[];

  beforeEach(() => {
    receipts = [entry('ff000001-refund', sold.saleUuid as string, -45.5), entry(sold.saleUuid as string, null, 121)];
    hostAnswers.list_shift_receipts = async () => ({ shift: null, previousId: null, nextId: null, receipts });
    hostAnswers.get_refundable = async () => sold;
    hostAnswers['print|receipt'] = async () => true;
    hostAnswers['print|reprint'] = async () => true;
    store.loadSession.mockResolvedValue(session);
  });

  async function key(name: string) {
    await act(async () => {
      fireEvent.keyDown(window, { key: name });
    });
    await flush();
  }
  const rows = () => [...document.querySelectorAll('.journal-receipt')].map((r) => r.textContent ?? '');
  const chosen = () => document.querySelector('.journal-receipt.selected')?.textContent ?? null;
  const refundRows = () =>
    [...document.querySelectorAll('.refund-line')].map((r) => r.querySelector('.qty')?.textContent ?? '');

  it('copies the chosen receipt, refunds only what is left, once, and pays it back', async () => {
    const written = deferred<JsonValue>();
    hostAnswers.insert_refund = () => written.promise;
    await start();
    await key('F3');
    expect(rows()).toHaveLength(2);
    expect(chosen()).toContain('FF000001');
    expect(rows()[0]).toContain('возврат по № AB12CD34');
    expect(rows()[1]).toContain('отправлен');
    // Enter on a refund does nothing; the keys reach nothing under the list.
    await key('Enter');
    expect(calls('get_refundable')).toHaveLength(0);
    await key('F9');
    expect(calls('insert_pending_sale')).toHaveLength(0);
    await key('ArrowDown');
    await key('F4');
    expect(calls('print|reprint')).toEqual([{ saleUuid: sold.saleUuid }]);

    await key('Enter');
    expect(document.querySelector('.journal h2')?.textContent).toBe('Возврат по чеку № AB12CD34');
    // Nothing chosen: Enter records nothing.
    await key('Enter');
    expect(calls('insert_refund')).toHaveLength(0);
    for (const name of ['+', '+', '+']) await key(name);
    await key('ArrowDown');
    await key('+');
    expect(refundRows()).toEqual(['2', '0.5 (вес)']);
    await key('-');
    await key('ArrowUp');
    await key('-');
    expect(refundRows()).toEqual(['1', '0 (вес)']);
    expect(document.querySelector('.refund-total')?.textContent).toBe('К возврату: 45.50 сом');

    await key('Enter');
    await key('Enter');
    expect(calls('insert_refund')).toHaveLength(1);
    const [asked] = calls('insert_refund');
    expect(asked.saleUuid).toBe(sold.saleUuid);
    expect(asked.quantities).toEqual([1, 0]);
    expect(asked.refund).toMatchObject({ userId: session.userId, deviceId: 'dev-1234', pointId: session.pointId });
    const refundUuid = (asked.refund as JsonObject).saleUuid as string;
    written.resolve({ ...sold, saleUuid: refundUuid, total: -45.5, lines: [] });
    await flush();
    expect(calls('print|receipt').map((a) => a.saleUuid)).toEqual([refundUuid]);
    expect(document.querySelector('.journal-notice')?.textContent).toBe('Выдать: 45.50 сом');
    expect(document.querySelector('.refund-line')).toBeNull();
    await key('F3');
    expect(document.querySelector('.journal')).toBeNull();
  });

  it('shows the host refusing a refund, and Escape goes back to the list', async () => {
    hostAnswers.insert_refund = () => Promise.reject('«Чай»: можно вернуть не больше 0');
    await start();
    await key('F3');
    await key('ArrowDown');
    await key('Enter');
    await key('+');
    await key('Enter');
    expect(document.querySelector('.journal .error')?.textContent).toBe('«Чай»: можно вернуть не больше 0');
    expect(calls('print|receipt')).toHaveLength(0);
    await key('Escape');
    expect(document.querySelector('.refund-line')).toBeNull();
    expect(rows()).toHaveLength(2);
    // Hex digits filter by number; other letters do not.
    await key('a');
    await key('x');
    expect(rows()).toHaveLength(1);
    expect(chosen()).toContain('AB12CD34');
    await key('Escape');
    expect(document.querySelector('.journal')).toBeNull();
  });
});

describe('goods sold by weight', () => {
  const cheese = { ...product('p7', 'Сыр', 1240), sku: '01234' };
  let clock = 1000;
  let parked: JsonValue[];

  beforeEach(() => {
    const list = [tea, bread, cheese];
    hostAnswers.get_products = async () => list;
    uploader.refreshCatalogue.mockImplementation(async (s: Session, show: FetchedShow) => {
      show.whole(list);
      return s;
    });
    parked = [];
    hostAnswers.park_receipt = async (args) => {
      parked.push(args.receipt);
      return { id: parked.length, parkedAt: 't', lineCount: 0, total: 0 };
    };
    hostAnswers.list_parked_receipts = async () =>
      parked.map((_, i) => ({ id: i + 1, parkedAt: 't', lineCount: 0, total: 0 }));
    hostAnswers.take_parked_receipt = async () => parked.pop() ?? null;
    store.loadSession.mockResolvedValue(session);
  });

  // Keys `gap` ms apart: a person at a tenth of a second, a scanner's burst at a few ms.
  async function keys(chars: string[], gap: number) {
    const codes: Record<string, string> = { ',': 'Comma' };
    for (const key of chars) {
      clock += gap;
      const event = new KeyboardEvent('keydown', { key, code: codes[key] ?? '', bubbles: true, cancelable: true });
      Object.defineProperty(event, 'timeStamp', { value: clock });
      await act(async () => {
        window.dispatchEvent(event);
        if (gap > 50) await vi.advanceTimersByTimeAsync(60);
      });
    }
    await act(async () => void (await vi.advanceTimersByTimeAsync(60)));
    await flush();
  }
  const scanCode = (code: string) => keys([...code, 'Enter'], 3);
  const typeKeys = (...chars: string[]) => keys(chars, 100);

  it('adds each label and typed weight as a line of its own, parks and sells them with their weights', async () => {
    await start();
    await scanCode('2001234012508'); // item 01234, 1,250 g
    await scanCode('2001234012508');
    await typeKeys('+');
    await typeKeys('0', ',', '4', '5', '6', '*');
    expect(document.querySelector('.search-query .quantity')?.textContent).toBe('× 0.456');
    await click(card('Чай'));
    await click(card('Чай')); // the weight went with the first click only
    const weighed = [
      ['Сыр', '1.250 x 1240.00', '1550.00'],
      ['Сыр', '1.250 x 1240.00', '1550.00'],
      ['Чай', '0.456 x 45.50', '20.75'], // 20.748
    ];
    expect(cartLines()).toEqual([...weighed, ['Чай', 'x1', '45.50']]);

    // A label that finds nothing adds nothing.
    await scanCode('2099999012503');
    expect(document.querySelector('.scan-miss .code')?.textContent).toBe('2099999012503');
    expect(cartLines()).toHaveLength(4);

    // Parked as plain lines; taken back, each fractional line is a weighing of its own again.
    await typeKeys('F6');
    const plain = (productId: string, name: string, unitPrice: number, qty: number) => ({
      productId,
      name,
      unitPrice,
      qty,
    });
    const lines = [
      plain('p7', 'Сыр', 1240, 1.25),
      plain('p7', 'Сыр', 1240, 1.25),
      plain('p1', 'Чай', 45.5, 0.456),
      plain('p1', 'Чай', 45.5, 1),
    ];
    expect(parked).toMatchObject([{ lines }]);
    expect((parked[0] as { lines: JsonValue[] }).lines).toEqual(lines);
    await typeKeys('F7');
    await typeKeys('Enter');
    expect(cartLines()).toEqual([...weighed, ['Чай', 'x1', '45.50']]);
    await typeKeys('ArrowUp', 'ArrowUp', 'Delete', '+');
    expect(cartLines()).toEqual([weighed[0], weighed[1], ['Чай', 'x2', '91.00']]);

    await typeKeys('F10');
    const [sale] = calls('insert_pending_sale').map((a) => a.sale as LocalSale);
    expect(sale.lines).toEqual([
      plain('p7', 'Сыр', 1240, 1.25),
      plain('p7', 'Сыр', 1240, 1.25),
      plain('p1', 'Чай', 45.5, 2),
    ]);
  });
});
