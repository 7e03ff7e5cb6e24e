// The server link in the real window against the fake back office: the session kept protected
// on disk, what the HTTP facility puts on the wire for a queued sale, a lost answer after the
// server stored a sale, an expired token during an upload, and what survives a restart.
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

import { APP_ORIGIN, IDENTIFIER, invoke, startApp, type Browser, type RunningApp } from './harness';
import { backofficeCall, control, count, signIn, waitFor, useBackoffice, type RecordedRequest } from './support';

const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

interface StoredSale {
  idempotencyKey: string;
  rawBody: string;
  posts: number;
}

const requests = (prefix: string) => control<RecordedRequest[]>('GET', `requests?path=${encodeURIComponent(prefix)}`);
const storedSales = () => control<StoredSale[]>('GET', 'sales');

// Every token the back office has handed out so far.
async function issuedTokens(): Promise<string[]> {
  const tokens: string[] = [];
  for (const r of await requests('/api/pos/auth/')) {
    if (r.response?.status !== 200 || !r.response.body) continue;
    const answer = JSON.parse(r.response.body) as { accessToken?: string; refreshToken?: string };
    for (const t of [answer.accessToken, answer.refreshToken]) if (t) tokens.push(t);
  }
  return tokens;
}

function readStoreFile(app: RunningApp): { text: string; entries: Record<string, unknown> } {
  const text = readFileSync(join(app.dataDir, '.secure.dat'), 'utf8');
  return { text, entries: JSON.parse(text) as Record<string, unknown> };
}

function saleFor(deviceId: string, saleUuid: string) {
  return {
    saleUuid,
    timestamp: new Date().toISOString(),
    userId: 'usr-0001',
    deviceId,
    pointId: 'pt-001',
    paymentMethod: 'card',
    total: 150,
    status: 'pending',
    lines: [
      { productId: 'p-0001', name: 'Хлеб белый «Нан»', unitPrice: 35, qty: 2 },
      { productId: 'p-0004', name: 'Молоко 3,2% 1 л', unitPrice: 0.1 + 0.2, qty: 1.5 },
    ],
  };
}

async function queueSale(app: RunningApp, saleUuid: string) {
  const deviceId = readStoreFile(app).entries['device.id'] as string;
  const queued = await invoke(app.browser, 'insert_pending_sale', { sale: saleFor(deviceId, saleUuid) });
  expect(queued).toEqual({ ok: true, value: null });
}

async function pendingUuids(browser: Browser): Promise<string[]> {
  const listed = await invoke(browser, 'get_pending_sales', { limit: 100 });
  expect(listed.ok).toBe(true);
  return (listed.value as { saleUuid: string }[]).map((s) => s.saleUuid);
}

describe('server link in the real window', () => {
  let app: RunningApp | undefined;
  useBackoffice(async () => {
    await app?.stop();
    app = undefined;
  });

  it('keeps the session only in protected form and posts queued sales with the host record as body', async () => {
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    // The first sync refreshes the tokens; wait for it so that the file holds the latest pair.
    await waitFor(browser, 'the first refresh', async () => (await requests('/api/pos/auth/refresh')).length > 0);
    await waitFor(browser, 'the saved session', async () => {
      const tokens = await issuedTokens();
      return tokens.length >= 4 && 'auth.session' in readStoreFile(app!).entries;
    });

    const { text, entries } = readStoreFile(app);
    expect(typeof entries['auth.session']).toBe('string');
    expect(entries['device.id']).toMatch(/^dev-/);
    expect((entries['device.id'] as string).slice(4)).toMatch(uuidPattern);
    for (const token of await issuedTokens()) expect(text).not.toContain(token);

    const [products] = await requests('/api/pos/products');
    expect(products.path).toBe('/api/pos/products?point_id=pt-001');

    // Slow the first answer down, so the record can be read back from the queue before it is marked.
    await control('POST', 'faults', { kind: 'delay', delayMs: 3000, path: '/api/pos/sales' });
    const saleUuid = '6f9619ff-8b86-4011-b42d-00c04fc964ff';
    await queueSale(app, saleUuid);
    // Serialised in the page: WebDriver does not keep the key order of returned objects.
    const record = await browser.executeAsync((uuid: string, done: (text: string) => void) => {
      window.bridge!.invoke('get_pending_sales', { limit: 100 }).then(
        (list) => done(JSON.stringify((list as { saleUuid: string }[]).find((s) => s.saleUuid === uuid))),
        (e: unknown) => done(`failed: ${String(e)}`),
      );
    }, saleUuid);
    expect(record).toMatch(/^\{"saleUuid":/);

    await waitFor(browser, 'the sale on the server', async () => (await storedSales()).length === 1);
    const [stored] = await storedSales();
    expect(stored.idempotencyKey).toBe(saleUuid);
    expect(stored.rawBody).toBe(record);
    expect(stored.rawBody).toContain('"total":150,');

    const [post] = (await requests('/api/pos/sales')).filter((r) => r.method === 'POST');
    expect(post.headers).toMatchObject({
      'content-type': 'application/json',
      'idempotency-key': saleUuid,
      origin: APP_ORIGIN,
      accept: '*/*',
    });
    expect(post.headers.authorization).toMatch(/^Bearer at-/);
    expect(await issuedTokens()).toContain(post.headers.authorization.slice('Bearer '.length));
    expect(post.headers['user-agent']).toMatch(/\S+\/\S+/);
    expect(post.headers.cookie).toBeUndefined();
    await waitFor(browser, 'the sale marked synced', async () => !(await pendingUuids(browser)).includes(saleUuid));
  });

  it('posts a sale again after the answer was lost, and the server keeps it once', async () => {
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    await control('POST', 'faults', { kind: 'drop-after-commit', path: '/api/pos/sales' });
    const saleUuid = '0b7e8a52-3c1d-4f6a-9e2b-5d4c3b2a1f00';
    await queueSale(app, saleUuid);

    await waitFor(browser, 'the sale marked synced', async () => !(await pendingUuids(browser)).includes(saleUuid));
    const posts = (await requests('/api/pos/sales')).filter((r) => r.method === 'POST');
    expect(posts.length).toBeGreaterThanOrEqual(2);
    expect(posts[0].response).toMatchObject({ fault: 'drop-after-commit' });
    expect(new Set(posts.map((p) => p.headers['idempotency-key']))).toEqual(new Set([saleUuid]));
    expect(new Set(posts.map((p) => p.bodyText)).size).toBe(1);
    const stored = await storedSales();
    expect(stored).toHaveLength(1);
    expect(stored[0].posts).toBe(posts.length);
  });

  it('refreshes the tokens when a post is refused with 401 and retries at once with the new one', async () => {
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    // The next post is refused as if its token had run out.
    await control('POST', 'faults', { kind: 'unauthorized', path: '/api/pos/sales' });
    const saleUuid = '9a3f2c1b-7e6d-4c5b-8a49-3f2e1d0c9b8a';
    await queueSale(app, saleUuid);

    await waitFor(browser, 'the sale on the server', async () => (await storedSales()).length === 1);
    const posts = (await requests('/api/pos/sales')).filter((r) => r.method === 'POST');
    expect(posts[0].response?.status).toBe(401);
    const accepted = posts.find((p) => p.response?.status === 201);
    expect(accepted?.headers.authorization).not.toBe(posts[0].headers.authorization);
    expect(accepted?.headers['idempotency-key']).toBe(saleUuid);
    // Its token came from a refresh made between the refused post and the accepted one.
    const between = (await requests('/api/pos/auth/refresh')).filter(
      (r) => r.id > posts[0].id && r.id < (accepted?.id ?? 0) && r.response?.status === 200,
    );
    expect(between).toHaveLength(1);
    const issued = JSON.parse(between[0].response?.body ?? '{}') as { accessToken?: string };
    expect(accepted?.headers.authorization).toBe(`Bearer ${issued.accessToken}`);
    expect(await count(browser, '.pos-layout')).toBe(1);
    await waitFor(browser, 'the sale marked synced', async () => !(await pendingUuids(browser)).includes(saleUuid));
  });

  it('escapes the point identifier in the catalogue request', async () => {
    app = await startApp();
    await signIn(app.browser, 'kassir2', 'demo456');
    const [products] = await requests('/api/pos/products');
    expect(products.path).toBe('/api/pos/products?point_id=%D0%A2%D0%BE%D1%87%D0%BA%D0%B0%201%2FA');
  });

  it('keeps the device id and the session across a restart', async () => {
    app = await startApp();
    await signIn(app.browser, 'kassir', 'demo123');
    const before = readStoreFile(app).entries['device.id'];
    expect(before).toMatch(/^dev-/);
    const home = app.home;
    await app.stop({ keepHome: true });
    app = undefined;

    app = await startApp({ home });
    const { browser } = app;
    await waitFor(browser, 'the sales screen', async () => (await count(browser, '.pos-layout')) === 1);
    expect(await count(browser, '.login-card')).toBe(0);
    expect(readStoreFile(app).entries['device.id']).toBe(before);
    const rid = await invoke(browser, 'store|load', { path: '.secure.dat' });
    expect(await invoke(browser, 'store|get', { rid: rid.value, key: 'device.id' })).toEqual({
      ok: true,
      value: [before, true],
    });
  });

  it('accepts a session stored as a plain object and starts signed in', async () => {
    const { json: session } = await backofficeCall<Record<string, string>>('POST', '/api/pos/auth/login', {
      login: 'kassir',
      password: 'demo123',
    });
    const home = mkdtempSync(join(tmpdir(), 'kassa-e2e-'));
    const dataDir = join(home, 'data', IDENTIFIER);
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(
      join(dataDir, '.secure.dat'),
      JSON.stringify({ 'auth.session': session, 'device.id': 'dev-plain' }, null, 2),
    );

    app = await startApp({ home });
    const { browser } = app;
    await waitFor(browser, 'the sales screen', async () => (await count(browser, '.pos-layout')) === 1);
    expect(readStoreFile(app).entries['device.id']).toBe('dev-plain');
    // The first sync refreshes with the stored refresh token, then keeps the session protected.
    await waitFor(browser, 'the refresh', async () =>
      (await requests('/api/pos/auth/refresh')).some(
        (r) => r.bodyText === JSON.stringify({ refreshToken: session.refreshToken }),
      ),
    );
    await waitFor(
      browser,
      'the protected session',
      async () => typeof readStoreFile(app!).entries['auth.session'] === 'string',
    );
    expect(readStoreFile(app).text).not.toContain(session.refreshToken);
  });
  it.each([
    ['a JSON array', '["auth.session", "device.id"]'],
    ['broken text', '{"auth.session": {"accessToken": '],
  ])('starts signed out with a new device id when the store file holds %s, and rewrites it', async (_, content) => {
    const home = mkdtempSync(join(tmpdir(), 'kassa-e2e-'));
    const dataDir = join(home, 'data', IDENTIFIER);
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(join(dataDir, '.secure.dat'), content);

    app = await startApp({ home });
    const { browser } = app;
    await waitFor(browser, 'the sign-in screen', async () => (await count(browser, '.login-card')) === 1);
    await waitFor(browser, 'the rewritten file', async () => {
      try {
        return typeof readStoreFile(app!).entries['device.id'] === 'string';
      } catch {
        return false;
      }
    });
    const { entries } = readStoreFile(app);
    expect(Object.keys(entries)).toEqual(['device.id']);
    expect((entries['device.id'] as string).slice(4)).toMatch(uuidPattern);
  });

  it('treats an altered protected session as no session and keeps the device id', async () => {
    app = await startApp();
    await signIn(app.browser, 'kassir', 'demo123');
    const home = app.home;
    const dataDir = app.dataDir;
    await app.stop({ keepHome: true });
    app = undefined;

    const entries = JSON.parse(readFileSync(join(dataDir, '.secure.dat'), 'utf8')) as Record<string, string>;
    const sealed = entries['auth.session'];
    const at = Math.floor(sealed.length / 2);
    const altered = sealed.slice(0, at) + (sealed[at] === 'A' ? 'B' : 'A') + sealed.slice(at + 1);
    writeFileSync(join(dataDir, '.secure.dat'), JSON.stringify({ ...entries, 'auth.session': altered }, null, 2));
    await control('DELETE', 'requests');

    app = await startApp({ home });
    const { browser } = app;
    await waitFor(browser, 'the sign-in screen', async () => (await count(browser, '.login-card')) === 1);
    expect(readStoreFile(app).entries['device.id']).toBe(entries['device.id']);
    expect(await requests('/api/pos/auth/refresh')).toHaveLength(0);
  });
});
