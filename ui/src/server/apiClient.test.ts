import { describe, expect, it } from 'vitest';
import { loadServerLink } from '../testing/loadModules';
import { jsonAnswer, jsonTextAnswer } from '../testing/fakeHost';
import type { JsonObject, Product } from '../core/types';
import type { FetchedShow } from './salesUploader';

type Uploader = Awaited<ReturnType<typeof loadServerLink>>['uploader'];

// The catalogue as a sync run reads it: fetched, taken by the host (or read here), shown.
async function fetchProducts(uploader: Uploader, accessToken: string, pointId: string): Promise<Product[]> {
  let shown: Product[] = [];
  const show: FetchedShow = {
    version: () => null,
    update: (u) => {
      shown = u.products ?? [];
      return true;
    },
    whole: (list) => {
      shown = list;
      return true;
    },
  };
  await uploader.loadCatalogue({ accessToken, refreshToken: 'r', userId: 'u', pointId }, show);
  return shown;
}

const base = 'https://api.test.local/api/pos';

// A sale as the host lists it: key order of the record, whole amounts as plain numbers.
const listedSale: JsonObject = JSON.parse(
  '{"saleUuid":"5d1c7c4e-8f0a-4c1e-9d7b-2a3b4c5d6e7f","timestamp":"2026-12-15T10:00:00.000Z",' +
    '"userId":"usr-0001","deviceId":"dev-x","pointId":"pt-001","paymentMethod":"cash","total":150.0,' +
    '"status":"pending","lines":[{"productId":"p-1","name":"Хлеб «Нан»","unitPrice":75.0,"qty":2.0}]}',
) as JsonObject;

describe('ApiClient requests', () => {
  it.each([
    ['a b&c', 'a%20b%26c'],
    ['Точка 1/A', '%D0%A2%D0%BE%D1%87%D0%BA%D0%B0%201%2FA'],
    ["keep-_.!~*'()", "keep-_.!~*'()"],
  ])('the catalogue request escapes the point id %s', async (pointId, encoded) => {
    const { host, uploader } = await loadServerLink();
    host.server = () => jsonAnswer(200, []);
    await fetchProducts(uploader, 'tok', pointId);
    expect(host.requests[0]).toMatchObject({
      method: 'GET',
      url: `${base}/products?point_id=${encoded}`,
      headers: [['authorization', 'Bearer tok']],
      body: null,
    });
  });

  it('login sends compact JSON with login then password, non-ASCII as itself', async () => {
    const { host, api } = await loadServerLink();
    const session = { accessToken: 'a', refreshToken: 'r', userId: 'u', pointId: 'p', extra: { x: 1 } };
    host.server = () => jsonAnswer(200, session);
    await expect(api.login('кассир', 'пароль 1')).resolves.toEqual(session);
    expect(host.requests[0]).toMatchObject({
      method: 'POST',
      url: `${base}/auth/login`,
      headers: [['content-type', 'application/json']],
      bodyText: '{"login":"кассир","password":"пароль 1"}',
    });
  });

  it('refreshTokens sends the token, or an empty object when there is none', async () => {
    const { host, api } = await loadServerLink();
    host.server = () => jsonAnswer(200, { accessToken: 'a2', refreshToken: 'r2', more: true });
    await expect(api.refreshTokens('r1')).resolves.toEqual({ accessToken: 'a2', refreshToken: 'r2', more: true });
    await api.refreshTokens(undefined);
    expect(host.requests.map((r) => [r.url, r.bodyText])).toEqual([
      [`${base}/auth/refresh`, '{"refreshToken":"r1"}'],
      [`${base}/auth/refresh`, '{}'],
    ]);
  });

  it('postSale sends the listed sale re-serialised with its key as idempotency-key, the same each time', async () => {
    const { host, api } = await loadServerLink();
    host.server = () => jsonAnswer(201, { status: 'accepted' });
    await api.postSale('tok', listedSale);
    await api.postSale('tok', listedSale);
    const [first, second] = host.requests;
    expect(first.url).toBe(`${base}/sales`);
    expect(first.headers).toEqual([
      ['content-type', 'application/json'],
      ['authorization', 'Bearer tok'],
      ['idempotency-key', '5d1c7c4e-8f0a-4c1e-9d7b-2a3b4c5d6e7f'],
    ]);
    expect(first.bodyText).toBe(
      '{"saleUuid":"5d1c7c4e-8f0a-4c1e-9d7b-2a3b4c5d6e7f","timestamp":"2026-12-15T10:00:00.000Z",' +
        '"userId":"usr-0001","deviceId":"dev-x","pointId":"pt-001","paymentMethod":"cash","total":150,' +
        '"status":"pending","lines":[{"productId":"p-1","name":"Хлеб «Нан»","unitPrice":75,"qty":2}]}',
    );
    expect(second.headers).toEqual(first.headers);
    expect(second.bodyText).toBe(first.bodyText);
  });

  it('makes no request when the base address is outside the URL scope', async () => {
    const { host, api } = await loadServerLink();
    host.scopePrefix = 'https://other.example/';
    await expect(api.login('a', 'b')).rejects.toBe(`url not allowed on the configured scope: ${base}/auth/login`);
    expect(host.requests).toHaveLength(0);
  });
});

describe('ApiClient answers', () => {
  it.each([
    [500, '', 'API error 500: '],
    [401, 'expired', 'API error 401: expired'],
    [409, '{"error":"dup", "x": [1, 2]}', 'API error 409: {"error":"dup", "x": [1, 2]}'],
    [302, 'moved', 'API error 302: moved'],
  ])('status %i fails as a plain Error with the whole body', async (status, body, message) => {
    const { host, api } = await loadServerLink();
    host.server = () => ({ status, body });
    const failure: unknown = await api.postSale('t', listedSale).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(String(failure)).toBe(`Error: ${message}`);
  });

  it.each([
    [204, ''],
    [200, ''],
    [201, 'accepted'],
  ])('a %i answer with body %j fails with the JSON reader error', async (status, body) => {
    const { host, api } = await loadServerLink();
    host.server = () => ({ status, body });
    const failure: unknown = await api.postSale('t', listedSale).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SyntaxError);
  });

  it('hands a JSON null answer back unchanged', async () => {
    const { host, api } = await loadServerLink();
    host.server = () => ({ status: 200, body: 'null' });
    await expect(api.refreshTokens('r')).resolves.toBeNull();
  });
});

describe('ApiClient checks what enters', () => {
  const product = { id: 'p1', sku: 'S1', name: 'Чай', category: 'Напитки', price: 45.5, updatedAt: '2026-01-01' };

  it.each([
    ['an object', { items: [] }, 'каталог не является списком'],
    ['an object around the list', { products: [product] }, 'каталог не является списком'],
    ['null', null, 'каталог не является списком'],
    ['a list of nothing but bad products', ['p1', { ...product, price: '45' }], 'каталог, товар 1: не объект'],
  ])('refuses a catalogue that is %s whole, with a clear text', async (_, body, text) => {
    const { host, uploader } = await loadServerLink();
    host.server = () => jsonAnswer(200, body);
    await expect(fetchProducts(uploader, 't', 'pt-001')).rejects.toThrow(`Неверный ответ сервера: ${text}`);
  });

  const p2 = { ...product, id: 'p2', name: 'Хлеб' };
  it.each([
    ['a string', ['p1', p2], 'product №1 left out: не объект'],
    ['a product without a name', [{ ...product, name: undefined }, p2], 'product p1 left out: нет поля name'],
    ['a product without an id', [{ ...product, id: 7 }, p2], 'product №1 left out: нет поля id'],
    ['a price as text', [{ ...product, price: '45' }, p2], 'product p1 left out: нет цены'],
    ['no price', [{ ...product, price: null }, p2], 'product p1 left out: нет цены'],
    ['a photo as a number', [{ ...product, photoUrl: 7 }, p2], 'product p1 left out: поле photoUrl не строка'],
  ])('leaves out %s, names it in the log and keeps the rest', async (_, body, line) => {
    const { host, uploader } = await loadServerLink();
    host.server = () => jsonAnswer(200, body);
    await expect(fetchProducts(uploader, 't', 'pt-001')).resolves.toEqual([p2]);
    expect(host.callsOf('log|write')).toEqual([{ level: 'warn', message: `catalogue: ${line}` }]);
    // The same answer again is not read, nor logged, again.
    await fetchProducts(uploader, 't', 'pt-001');
    expect(host.callsOf('log|write')).toHaveLength(1);
  });

  it('shows and caches the rest of a catalogue with one bad product', async () => {
    const { host, uploader } = await loadServerLink();
    host.server = (req) =>
      req.url.includes('/auth/refresh')
        ? jsonAnswer(200, { accessToken: 'a2', refreshToken: 'r2' })
        : jsonAnswer(200, [product, { ...p2, price: 'free' }, { ...p2, id: 'p3' }]);
    const shown: unknown[] = [];
    const show: FetchedShow = {
      version: () => null,
      update: () => false,
      whole: (list) => shown.push(list) > 0,
    };
    await uploader.refreshCatalogue({ accessToken: 'a1', refreshToken: 'r1', userId: 'u', pointId: 'pt-001' }, show);
    expect(shown).toEqual([[product, { ...p2, id: 'p3' }]]);
    expect(host.callsOf('cache_products')).toEqual([{ products: [product, { ...p2, id: 'p3' }] }]);
  });

  it('gives the same list for the same text read here and reads a changed or broken one again', async () => {
    const { api } = await loadServerLink();
    const first = [product, { ...product, id: 'p2' }];
    const a = api.readCatalogueText(JSON.stringify(first));
    const b = api.readCatalogueText(JSON.stringify(first));
    expect(b).toBe(a);
    expect(b).toEqual(first);

    // One byte more (a price changed from 45.5 to 45.55) is a new catalogue.
    const c = api.readCatalogueText(JSON.stringify(first).replace('"price":45.5', '"price":45.55'));
    expect(c).not.toBe(a);
    expect(c[0].price).toBe(45.55);

    // A broken answer fails as always, and the next good one is read again.
    expect(() => api.readCatalogueText('[{"id":1}]')).toThrow('Неверный ответ сервера');
    const d = api.readCatalogueText(JSON.stringify(first));
    expect(d).not.toBe(a);
    expect(d).toEqual(first);
  });

  it('has the host keep a changed catalogue and shows what it hands back', async () => {
    const { host, uploader } = await loadServerLink();
    const list = [product, { ...product, id: 'p2', photoUrl: 'https://img.test/p2.png' }];
    host.server = () => jsonAnswer(200, list);
    // With the fields the cache keeps: no photo is kept as none.
    await expect(fetchProducts(uploader, 't', 'pt-001')).resolves.toEqual([{ ...product, photoUrl: null }, list[1]]);
    // The body never crossed to the page.
    expect(host.callsOf('http|fetch_read_body')).toEqual([]);
    expect(host.callsOf('take_catalogue_body')).toEqual([{ body: 1, since: null }]);
  });

  it('passes a catalogue it reads itself on whole, extra keys included', async () => {
    const { host, uploader } = await loadServerLink();
    host.catalogueReadInPage = true;
    const list = [product, { ...product, id: 'p2', photoUrl: null, stock: 3 }];
    host.server = () => jsonAnswer(200, list);
    await expect(fetchProducts(uploader, 't', 'pt-001')).resolves.toEqual(list);
  });

  it.each([
    ['not an object', [], 'вход: не объект'],
    ['without a point', { accessToken: 'a', userId: 'u' }, 'вход: нет поля pointId'],
    [
      'with a numeric refresh token',
      { accessToken: 'a', userId: 'u', pointId: 'p', refreshToken: 1 },
      'вход: поле refreshToken не строка',
    ],
  ])('refuses a sign-in answer %s', async (_, body, text) => {
    const { host, api } = await loadServerLink();
    host.server = () => jsonAnswer(200, body);
    await expect(api.login('a', 'b')).rejects.toThrow(`Неверный ответ сервера: ${text}`);
  });

  it.each([
    ['a lone high surrogate', 'Ча\ud800й', 'Ча\ufffdй'],
    ['a lone low surrogate at the end', 'Чай\udc00', 'Чай\ufffd'],
    ['a reversed pair', '\udc00\ud800', '\ufffd\ufffd'],
    ['a whole pair', 'Чай 🍵', 'Чай 🍵'],
  ])('makes %s well-formed in every string, keys too', async (_, name, expected) => {
    const { host, uploader } = await loadServerLink();
    host.catalogueReadInPage = true;
    // Written as JSON escapes, as a server cutting a character in half would send it.
    const escaped = JSON.stringify([{ ...product, name, [name]: 1 }]);
    host.server = () => jsonTextAnswer(200, escaped);
    const [got] = await fetchProducts(uploader, 't', 'pt-001');
    expect(got.name).toBe(expected);
    expect(Object.keys(got)).toContain(expected);
  });

  it.each([
    ['an escape in capitals', '"Ча\\uD800й"', 'Ча\ufffdй'],
    ['an escape in small letters', '"Ча\\udBFFй"', 'Ча\ufffdй'],
    ['a pair written as escapes', '"\\uD83C\\uDF75"', '🍵'],
    ['an escaped backslash before u', '"a\\\\ud800"', 'a\\ud800'],
  ])('reads %s in the raw answer text', async (_, nameJson, expected) => {
    const { host, uploader } = await loadServerLink();
    const body = JSON.stringify([product]).replace(JSON.stringify(product.name), nameJson);
    host.server = () => jsonTextAnswer(200, body);
    const [got] = await fetchProducts(uploader, 't', 'pt-001');
    expect(got.name).toBe(expected);
  });
});
