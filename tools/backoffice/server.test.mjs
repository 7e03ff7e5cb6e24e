// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import https from 'node:https';
import { mkdtempSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { chaosRejects, startBackoffice } from './server.mjs';

const certDir = mkdtempSync(path.join(tmpdir(), 'backoffice-certs-'));
execFileSync(path.join(import.meta.dirname, 'make-certs.sh'), [certDir]);
const ca = readFileSync(path.join(certDir, 'ca.pem'));

let bo;
beforeAll(async () => {
  bo = await startBackoffice({ port: 0, certDir });
});
afterAll(() => bo?.close());
beforeEach(() => call('POST', '/__control/reset'));

// `base`: another server's address (one started by the test itself).
function call(method, p, { body, headers = {}, raw = false, agent = false, base = bo.url } = {}) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body);
    const req = https.request(base + p, { method, ca, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const bytes = Buffer.concat(chunks);
        const text = bytes.toString('utf8');
        let json;
        try {
          json = JSON.parse(text);
        } catch {
          json = undefined;
        }
        resolve({ status: res.statusCode, headers: res.headers, text, json, ...(raw ? { body: bytes } : {}) });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(payload);
  });
}

const api = (p) => '/api/pos' + p;

async function signIn(login = 'kassir', password = 'demo123') {
  const r = await call('POST', api('/auth/login'), { body: { login, password } });
  expect(r.status).toBe(200);
  return r.json;
}

const sale = (uuid) => ({
  saleUuid: uuid,
  total: 150,
  lines: [{ productId: 'p-0001', name: 'Хлеб', unitPrice: 150, qty: 1 }],
});

describe('auth', () => {
  it.each([
    ['wrong password', { login: 'kassir', password: 'nope' }, 401],
    ['unknown login', { login: 'nobody', password: 'demo123' }, 401],
    ['missing password', { login: 'kassir' }, 400],
  ])('login refuses %s', async (_, body, status) => {
    const r = await call('POST', api('/auth/login'), { body });
    expect(r.status).toBe(status);
    expect(r.json).toBeTypeOf('object');
  });

  it('issues a session whose refresh token works exactly once', async () => {
    const s = await signIn();
    expect(s).toMatchObject({ userId: 'usr-0001', pointId: 'pt-001' });
    const first = await call('POST', api('/auth/refresh'), { body: { refreshToken: s.refreshToken } });
    expect(first.status).toBe(200);
    expect(first.json.accessToken).not.toBe(s.accessToken);
    expect(first.json.refreshToken).not.toBe(s.refreshToken);
    const again = await call('POST', api('/auth/refresh'), { body: { refreshToken: s.refreshToken } });
    expect(again.status).toBe(401);
  });

  it('refuses expired access tokens on protected endpoints', async () => {
    const s = await signIn();
    const auth = { authorization: `Bearer ${s.accessToken}` };
    expect((await call('GET', api('/products?point_id=pt-001'), { headers: auth })).status).toBe(200);
    await call('POST', '/__control/expire-tokens');
    expect((await call('GET', api('/products?point_id=pt-001'), { headers: auth })).status).toBe(401);
  });
});

describe('catalogue', () => {
  it('serves products with and without photos and decodes an escaped point id', async () => {
    const s = await signIn('kassir2', 'demo456');
    const r = await call('GET', api('/products?point_id=' + encodeURIComponent(s.pointId)), {
      headers: { authorization: `Bearer ${s.accessToken}` },
    });
    expect(r.status).toBe(200);
    expect(r.json.length).toBeGreaterThan(20);
    expect(r.json.some((p) => typeof p.photoUrl === 'string' && p.photoUrl.startsWith('data:'))).toBe(true);
    expect(r.json.some((p) => p.photoUrl === null)).toBe(true);
    expect(r.json.some((p) => !('photoUrl' in p))).toBe(true);
    expect(r.json.some((p) => !Number.isInteger(p.price))).toBe(true);
  });
});

describe('compression and validators of the catalogue', () => {
  const products = async (s, headers = {}) =>
    call('GET', api('/products?point_id=' + encodeURIComponent(s.pointId)), {
      headers: { authorization: `Bearer ${s.accessToken}`, ...headers },
      raw: true,
    });
  const decode = { gzip: zlib.gunzipSync, br: zlib.brotliDecompressSync };

  it.each([
    ['deflate, gzip, br, zstd', 'br'],
    ['gzip', 'gzip'],
    ['br;q=0, gzip', 'gzip'],
    [undefined, undefined],
  ])('answers accept-encoding %s in %s, the same text decoded', async (accept, coding) => {
    const s = await signIn();
    const plain = await products(s);
    const r = await products(s, accept === undefined ? {} : { 'accept-encoding': accept });
    expect(r.status).toBe(200);
    expect(r.headers['content-encoding']).toBe(coding);
    expect(r.headers.vary).toBe('accept-encoding');
    const body = coding === undefined ? r.body : decode[coding](r.body);
    expect(body.equals(plain.body)).toBe(true);
    if (coding !== undefined) expect(r.body.length).toBeLessThan(plain.body.length / 3);
    expect(Number(r.headers['content-length'])).toBe(r.body.length);
  });

  it('answers 304 to its own validators and 200 again once the catalogue changes', async () => {
    const s = await signIn();
    const first = await products(s);
    const { etag, 'last-modified': lastModified } = first.headers;
    expect(etag).toMatch(/^W\/".+"$/);
    expect(Date.parse(lastModified)).toBeGreaterThan(0);
    for (const headers of [
      { 'if-none-match': etag },
      { 'if-none-match': `"other", ${etag.slice(2)}` },
      { 'if-modified-since': lastModified },
      { 'if-none-match': etag, 'if-modified-since': 'Thu, 01 Jan 1970 00:00:00 GMT' },
    ]) {
      const r = await products(s, { ...headers, 'accept-encoding': 'gzip' });
      expect(r.status, JSON.stringify(headers)).toBe(304);
      expect(r.body.length).toBe(0);
      expect(r.headers.etag).toBe(etag);
      expect(r.headers['last-modified']).toBe(lastModified);
    }
    // If-None-Match decides when given: another tag is a change, whatever the date says.
    expect((await products(s, { 'if-none-match': '"other"', 'if-modified-since': lastModified })).status).toBe(200);

    // A change within the same second still moves Last-Modified on.
    const changed = (await products(s)).json.slice(1);
    await call('POST', '/__control/catalogue', { body: { pointId: s.pointId, products: changed } });
    const after = await products(s, { 'if-none-match': etag, 'if-modified-since': lastModified });
    expect(after.status).toBe(200);
    expect(after.json).toEqual(changed);
    expect(after.headers.etag).not.toBe(etag);
    expect(Date.parse(after.headers['last-modified'])).toBeGreaterThan(Date.parse(lastModified));
    expect((await products(s, { 'if-modified-since': lastModified })).status).toBe(200);
  });

  it.each([
    [{ compression: false }, undefined, true, true],
    [{ etag: false }, 'br', false, true],
    [{ lastModified: false }, 'br', true, false],
    [{ compression: false, etag: false, lastModified: false }, undefined, false, false],
  ])('with %j switched off leaves that out', async (config, coding, etag, lastModified) => {
    await call('POST', '/__control/config', { body: config });
    const s = await signIn();
    const first = await products(s, { 'accept-encoding': 'gzip, br' });
    expect(first.headers['content-encoding']).toBe(coding);
    expect('etag' in first.headers).toBe(etag);
    expect('last-modified' in first.headers).toBe(lastModified);
    if (coding === undefined) expect('vary' in first.headers).toBe(false);
    // Validators of a server that gave none are ignored.
    const again = await products(s, {
      'if-none-match': first.headers.etag ?? 'W/"x"',
      'if-modified-since': first.headers['last-modified'] ?? new Date().toUTCString(),
    });
    expect(again.status).toBe(etag || lastModified ? 304 : 200);
  });

  it.each(['gzip', 'deflate', 'br'])('sends the test bodies in %s when told to', async (coding) => {
    const decoders = { ...decode, deflate: zlib.inflateSync };
    const bytes = await call('GET', `/test/bytes/300000?coding=${coding}`, { raw: true });
    expect(bytes.headers['content-encoding']).toBe(coding);
    const plain = decoders[coding](bytes.body);
    expect(plain.length).toBe(300000);
    expect(plain[257]).toBe(1);
    const bomb = await call('GET', `/test/zeros/${8 * 1024 * 1024}?coding=${coding}`, { raw: true });
    expect(bomb.body.length).toBeLessThan(64 * 1024);
    expect(decoders[coding](bomb.body).length).toBe(8 * 1024 * 1024);
  });
});

describe('sales', () => {
  it('stores a sale once per idempotency key and repeats the first answer', async () => {
    const s = await signIn();
    const headers = {
      authorization: `Bearer ${s.accessToken}`,
      'idempotency-key': 'u-1',
      'content-type': 'application/json',
    };
    const a = await call('POST', api('/sales'), { body: sale('u-1'), headers });
    const b = await call('POST', api('/sales'), { body: sale('u-1'), headers });
    expect(a.status).toBe(201);
    expect(b.status).toBe(201);
    expect(b.text).toBe(a.text);
    const stored = (await call('GET', '/__control/sales')).json;
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ idempotencyKey: 'u-1', posts: 2, rawBody: JSON.stringify(sale('u-1')) });
  });

  it.each([
    ['no key', (t) => ({ authorization: `Bearer ${t}` }), 400],
    ['no token', () => ({ 'idempotency-key': 'u-2' }), 401],
    ['a bad token', () => ({ authorization: 'Bearer nope', 'idempotency-key': 'u-2' }), 401],
  ])('refuses a sale with %s', async (_, headersFor, status) => {
    const s = await signIn();
    const r = await call('POST', api('/sales'), { body: sale('u-2'), headers: headersFor(s.accessToken) });
    expect(r.status).toBe(status);
    expect((await call('GET', '/__control/sales')).json).toHaveLength(0);
  });

  it('commits a sale and drops the answer when told to', async () => {
    const s = await signIn();
    await call('POST', '/__control/faults', { body: { kind: 'drop-after-commit', path: api('/sales') } });
    const headers = { authorization: `Bearer ${s.accessToken}`, 'idempotency-key': 'u-3' };
    await expect(call('POST', api('/sales'), { body: sale('u-3'), headers })).rejects.toThrow();
    expect((await call('GET', '/__control/sales')).json).toHaveLength(1);
    const again = await call('POST', api('/sales'), { body: sale('u-3'), headers });
    expect(again.status).toBe(201);
    expect((await call('GET', '/__control/sales')).json).toHaveLength(1);
  });
});

describe('kept state', () => {
  // A server started on the state file, and a call to it.
  async function serverOn(stateFile) {
    const server = await startBackoffice({ port: 0, certDir, stateFile });
    const to = (method, p, opts = {}) => call(method, p, { ...opts, base: server.url });
    return { server, to };
  }
  const saleHeaders = (token, key) => ({
    authorization: `Bearer ${token}`,
    'idempotency-key': key,
    'content-type': 'application/json',
  });

  it('gives a server started again on the same file the tokens and sales of the one before', async () => {
    const file = path.join(mkdtempSync(path.join(tmpdir(), 'backoffice-state-')), 'state.json');
    const first = await serverOn(file);
    const session = (await first.to('POST', api('/auth/login'), { body: { login: 'kassir', password: 'demo123' } }))
      .json;
    const spent = (await first.to('POST', api('/auth/login'), { body: { login: 'kassir', password: 'demo123' } })).json;
    expect((await first.to('POST', api('/auth/refresh'), { body: { refreshToken: spent.refreshToken } })).status).toBe(
      200,
    );
    const posted = await first.to('POST', api('/sales'), {
      body: sale('k-1'),
      headers: saleHeaders(session.accessToken, 'k-1'),
    });
    expect(posted.status).toBe(201);
    await first.server.close();
    expect(statSync(file).mode & 0o777).toBe(0o600);

    const second = await serverOn(file);
    try {
      const products = await second.to('GET', api('/products?point_id=' + session.pointId), {
        headers: { authorization: `Bearer ${session.accessToken}` },
      });
      expect(products.status).toBe(200);
      // The repeat of a sale posted before gets its first answer, and nothing new is stored.
      const again = await second.to('POST', api('/sales'), {
        body: sale('k-1'),
        headers: saleHeaders(session.accessToken, 'k-1'),
      });
      expect(again.text).toBe(posted.text);
      expect((await second.to('GET', '/__control/sales')).json).toMatchObject([{ idempotencyKey: 'k-1', posts: 2 }]);
      // A refresh token works once, across the restart too.
      const refresh = (refreshToken) => second.to('POST', api('/auth/refresh'), { body: { refreshToken } });
      expect((await refresh(spent.refreshToken)).status).toBe(401);
      expect((await refresh(session.refreshToken)).status).toBe(200);
    } finally {
      await second.server.close();
    }
  });

  it('starts afresh on a state file it cannot read, and writes it anew', async () => {
    const file = path.join(mkdtempSync(path.join(tmpdir(), 'backoffice-state-')), 'state.json');
    writeFileSync(file, '{"accessTokens": [[', { mode: 0o644 });
    const { server, to } = await serverOn(file);
    try {
      const r = await to('POST', api('/auth/login'), { body: { login: 'kassir', password: 'demo123' } });
      expect(r.status).toBe(200);
      expect(JSON.parse(readFileSync(file, 'utf8')).accessTokens.map(([token]) => token)).toEqual([r.json.accessToken]);
      expect(statSync(file).mode & 0o777).toBe(0o600);
    } finally {
      await server.close();
    }
  });
});

describe('faults and test endpoints', () => {
  it('answers a fixed status for the next N matching requests only', async () => {
    await call('POST', '/__control/faults', {
      body: { kind: 'status', status: 503, body: 'busy', count: 2, path: '/test/echo' },
    });
    const seen = [];
    for (let i = 0; i < 3; i++) seen.push((await call('GET', '/test/echo')).status);
    expect(seen).toEqual([503, 503, 200]);
    expect((await call('GET', '/test/status/418')).status).toBe(418);
  });

  it('limits a fault to the idempotency keys it names', async () => {
    const s = await signIn();
    await call('POST', '/__control/faults', {
      body: { kind: 'status', status: 422, count: 10, path: api('/sales'), idempotencyKey: ['k-1', 'k-2'] },
    });
    const post = (key) =>
      call('POST', api('/sales'), {
        body: sale(key),
        headers: { authorization: `Bearer ${s.accessToken}`, 'idempotency-key': key },
      });
    const seen = [];
    for (const key of ['k-1', 'k-3', 'k-2', 'k-1']) seen.push((await post(key)).status);
    expect(seen).toEqual([422, 201, 422, 422]);
  });

  it('drips a body a byte a second after sending the status and headers at once', async () => {
    const s = await signIn();
    await call('POST', '/__control/catalogue', { body: { pointId: s.pointId, products: [] } });
    await call('POST', '/__control/faults', { body: { kind: 'drip', path: api('/products') } });
    const t0 = performance.now();
    const got = await new Promise((resolve, reject) => {
      const url = bo.url + api('/products?point_id=' + encodeURIComponent(s.pointId));
      https
        .get(url, { ca, agent: false, headers: { authorization: `Bearer ${s.accessToken}` } }, (res) => {
          const out = { status: res.statusCode, headersMs: performance.now() - t0, chunksMs: [], text: '' };
          res.on('data', (c) => {
            out.chunksMs.push(performance.now() - t0);
            out.text += c;
          });
          res.on('end', () => resolve(out));
        })
        .on('error', reject);
    });
    expect(got).toMatchObject({ status: 200, text: '[]' });
    expect(got.headersMs).toBeLessThan(900);
    expect(got.chunksMs).toHaveLength(2);
    expect(got.chunksMs[0]).toBeGreaterThanOrEqual(900);
    expect(got.chunksMs[1] - got.chunksMs[0]).toBeGreaterThanOrEqual(900);
    // One use: the next catalogue comes at once.
    const again = await call('GET', api('/products?point_id=' + encodeURIComponent(s.pointId)), {
      headers: { authorization: `Bearer ${s.accessToken}` },
    });
    expect(again.text).toBe('[]');
    const r = await call('POST', '/__control/faults', { body: { kind: 'drip', bytesPerSecond: 0 } });
    expect(r.status).toBe(400);
  });

  it('rejects an unknown fault kind', async () => {
    const r = await call('POST', '/__control/faults', { body: { kind: 'explode' } });
    expect(r.status).toBe(400);
  });

  it('echoes headers and body and records the request', async () => {
    const body = '{"имя":"Хлеб"}';
    const r = await call('POST', '/test/echo?x=1', { body, headers: { 'X-Custom': 'v' } });
    expect(r.json).toMatchObject({ method: 'POST', path: '/test/echo?x=1', body });
    expect(r.json.headers['x-custom']).toBe('v');
    const recorded = (await call('GET', '/__control/requests?path=/test/echo')).json;
    expect(recorded).toHaveLength(1);
    expect(Buffer.from(recorded[0].bodyBase64, 'base64').toString('utf8')).toBe(body);
    expect(recorded[0].response).toMatchObject({ status: 200 });
  });

  it('redirects n times before answering', async () => {
    const r = await call('GET', '/test/redirect/2');
    expect(r.status).toBe(302);
    expect(r.headers.location).toBe('/test/redirect/1');
  });

  it('numbers the connections, shares their bytes out by request and drops the idle ones', async () => {
    const agent = new https.Agent({ keepAlive: true, maxSockets: 1, ca });
    try {
      const before = bo.wireBytes();
      await call('GET', '/test/echo', { agent });
      await call('GET', '/test/bytes/20000', { agent });
      const kept = await call('POST', '/__control/drop-connections');
      expect(kept.json).toEqual({ dropped: 1 });
      await new Promise((resolve) => setTimeout(resolve, 100)); // the agent sees its socket close
      await call('GET', '/test/echo', { agent });
      const seen = (await call('GET', '/__control/requests')).json;
      expect(seen.map((r) => r.path)).toEqual(['/test/echo', '/test/bytes/20000', '/test/echo']);
      expect(seen[1].connection).toBe(seen[0].connection);
      expect(seen[2].connection).not.toBe(seen[0].connection);
      expect(seen[0].tlsResumed).toBe(false);

      // Once every connection is closed, the paths' shares add up to all the bytes; the first
      // request carries its connection's handshake (some kilobytes), the second on it only its
      // own exchange.
      agent.destroy();
      await new Promise((resolve) => setTimeout(resolve, 100));
      const after = bo.wireBytes();
      const all = after.read + after.written - before.read - before.written;
      const share = (p) => (after.byPath[p] ?? 0) - (before.byPath[p] ?? 0);
      const shares = [...new Set([...Object.keys(after.byPath), ...Object.keys(before.byPath)])].map(share);
      expect(shares.reduce((a, b) => a + b, 0)).toBe(all);
      expect(share('/test/bytes/20000')).toBeGreaterThan(20000);
      expect(share('/test/bytes/20000')).toBeLessThan(20000 + 1500);
      expect(share('/test/echo')).toBeGreaterThan(2 * 2000);
    } finally {
      agent.destroy();
    }
  });

  it('drops the connection on /test/reset', async () => {
    await expect(call('GET', '/test/reset')).rejects.toThrow();
  });

  it('sends headers and part of a body on /test/stall, then nothing', async () => {
    // A throw-away server: the stalled answer only ends when its server goes away.
    const other = await startBackoffice({ port: 0, certDir });
    const outcome = await new Promise((resolve) => {
      https
        .get(other.url + '/test/stall', { ca, agent: false }, (res) => {
          let got = '';
          res.on('data', (c) => {
            got += c;
            setTimeout(() => other.close(), 50);
          });
          res.on('end', () => resolve({ ended: true, got }));
          res.on('error', () => resolve({ ended: false, status: res.statusCode, got }));
          res.on('aborted', () => resolve({ ended: false, status: res.statusCode, got }));
        })
        .on('error', () => resolve({ ended: false }));
    });
    expect(outcome).toMatchObject({ ended: false, status: 200, got: '{"partial":' });
  });
});

describe('command line', () => {
  it('prints the port and control address as its first line and stops on SIGTERM', async () => {
    const { spawn } = await import('node:child_process');
    const child = spawn(
      process.execPath,
      [path.join(import.meta.dirname, 'main.mjs'), '--port', '0', '--certs', certDir, '--demo'],
      {
        stdio: ['ignore', 'pipe', 'inherit'],
      },
    );
    const firstLine = await new Promise((resolve, reject) => {
      let text = '';
      child.stdout.on('data', (c) => {
        text += c;
        const nl = text.indexOf('\n');
        if (nl >= 0) resolve(text.slice(0, nl));
      });
      child.once('exit', (code) => reject(new Error(`exited with ${code}`)));
    });
    const info = JSON.parse(firstLine);
    expect(info.port).toBeGreaterThan(0);
    expect(info.control).toBe(`https://localhost:${info.port}/__control`);
    const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
    child.kill('SIGTERM');
    expect(await exited).toBe(0);
  });
});

// Many requests each: a loaded machine needs more than the default time.
describe('random-fault mode', { timeout: 30_000 }, () => {
  const postSale = (token, uuid) =>
    call('POST', api('/sales'), {
      body: sale(uuid),
      headers: { authorization: `Bearer ${token}`, 'idempotency-key': uuid, 'content-type': 'application/json' },
    });
  // What each of n requests met: a status, or "reset" when the connection dropped.
  async function outcomes(n, request) {
    const out = [];
    for (let i = 0; i < n; i++) {
      try {
        out.push((await request(i)).status);
      } catch {
        out.push('reset');
      }
    }
    return out;
  }

  it.each([
    ['not an object', [1], 'chaos takes an object'],
    ['an unknown kind', { rates: { teapot: 0.1 } }, 'unknown chaos kind: teapot'],
    ['a rate above 1', { rates: { reset: 2 } }, 'rate of reset must be within 0..1'],
    ['rates above 1 together', { rates: { reset: 0.6, status500: 0.6 } }, 'the rates add up to more than 1'],
    ['a broken delay range', { delayMs: [5] }, 'delayMs is [min, max]'],
  ])('refuses %s', async (_, body, error) => {
    const r = await call('POST', '/__control/chaos', { body });
    expect(r.status).toBe(400);
    expect(r.json.error).toBe(error);
  });

  it('draws the same faults from the same seed, and counts them', async () => {
    const mix = { rates: { status500: 0.3, unauthorized: 0.2, reset: 0.2 }, paths: ['/api/pos/products'] };
    const runs = [];
    for (let run = 0; run < 2; run++) {
      await call('POST', '/__control/reset');
      const { accessToken } = await signIn();
      await call('POST', '/__control/chaos', { body: { ...mix, seed: 42 } });
      runs.push(
        await outcomes(40, () =>
          call('GET', api('/products?point_id=pt-001'), { headers: { authorization: `Bearer ${accessToken}` } }),
        ),
      );
      const { json } = await call('GET', '/__control/chaos');
      expect(json.counts).toEqual({
        status500: runs[run].filter((o) => o === 500).length,
        unauthorized: runs[run].filter((o) => o === 401).length,
        reset: runs[run].filter((o) => o === 'reset').length,
      });
    }
    expect(runs[1]).toEqual(runs[0]);
    expect(new Set(runs[0])).toEqual(new Set([200, 500, 401, 'reset']));
  });

  it('refuses the chosen sales with 422 on every post and stores none of them', async () => {
    const { accessToken } = await signIn();
    await call('POST', '/__control/chaos', { body: { seed: 7, rejectRate: 0.5, paths: ['/api/pos/sales'] } });
    const uuids = Array.from({ length: 8 }, (_, i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`);
    for (const uuid of uuids) {
      const first = await postSale(accessToken, uuid);
      const again = await postSale(accessToken, uuid);
      const refused = chaosRejects(7, 0.5, uuid);
      expect([first.status, again.status]).toEqual(refused ? [422, 422] : [201, 201]);
    }
    const stored = (await call('GET', '/__control/sales')).json.map((s) => s.idempotencyKey);
    expect(stored.sort()).toEqual(uuids.filter((u) => !chaosRejects(7, 0.5, u)).sort());
    expect(stored.length).toBeGreaterThan(0);
    expect(stored.length).toBeLessThan(uuids.length);
  });

  it.each([
    ['dropAfterCommit', 1],
    ['stall', 0],
  ])('%s: the connection drops and the sale is stored %i time(s)', async (kind, stored) => {
    const { accessToken } = await signIn();
    await call('POST', '/__control/chaos', { body: { rates: { [kind]: 1 }, holdMs: 100, paths: ['/api/pos/sales'] } });
    expect(await outcomes(1, () => postSale(accessToken, 'u-chaos'))).toEqual(['reset']);
    expect((await call('GET', '/__control/sales')).json).toHaveLength(stored);
  });

  it('redirects a post to its own address, and stores nothing on the way', async () => {
    const { accessToken } = await signIn();
    await call('POST', '/__control/chaos', { body: { rates: { redirect: 1 }, paths: ['/api/pos/sales'] } });
    const r = await postSale(accessToken, 'u-chaos');
    expect([302, 307]).toContain(r.status);
    expect(r.headers.location).toBe('/api/pos/sales');
    expect((await call('GET', '/__control/sales')).json).toHaveLength(0);
  });

  it('leaves the control API and the test endpoints alone, and stops when told', async () => {
    await call('POST', '/__control/chaos', { body: { rates: { status500: 1 } } });
    expect((await call('GET', '/test/status/200')).status).toBe(200);
    expect((await call('POST', api('/auth/login'), { body: { login: 'kassir', password: 'demo123' } })).status).toBe(
      500,
    );
    await call('DELETE', '/__control/chaos');
    expect((await call('GET', '/__control/chaos')).json).toEqual({ on: false });
    await signIn();
  });
});
