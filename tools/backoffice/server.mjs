// Fake back office for tests and demos: HTTPS on 127.0.0.1 with the POS endpoints under
// /api/pos, generic endpoints under /test for the HTTP facility's tests, a record of every
// request and fault injection through a JSON control API under /__control.
import https from 'node:https';
import { createHash, randomBytes } from 'node:crypto';
import { closeSync, fsyncSync, mkdirSync, openSync, readFileSync, renameSync, rmSync, writeSync } from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { demoCatalogue, demoUsers } from './catalogue.mjs';

const apiPrefix = '/api/pos';
const controlPrefix = '/__control';
const defaultAccessLifetimeMs = 15 * 60 * 1000;
// What the POS endpoints know of HTTP's own savings; each can be switched off (POST config).
const httpDefaults = { compression: true, etag: true, lastModified: true };
// Answers shorter than this go uncompressed, as most servers do.
const compressFrom = 1024;

export async function startBackoffice(options = {}) {
  const {
    port = 47443,
    certDir = 'build/certs',
    certName = 'server',
    host = '127.0.0.1',
    accessTokenLifetimeMs = defaultAccessLifetimeMs,
    stateFile,
  } = options;

  const tlsOptions = {
    key: readFileSync(path.join(certDir, `${certName}.key`)),
    cert: readFileSync(path.join(certDir, `${certName}.pem`)),
  };

  const state = freshState(accessTokenLifetimeMs);
  if (stateFile !== undefined) loadState(state, stateFile);
  const sockets = new Set();

  const server = https.createServer(tlsOptions, (req, res) => {
    server.keepAliveTimeout = state.keepAliveMs;
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      handle(state, req, res, body)
        .catch((err) => {
          if (!res.headersSent) sendJson(res, 500, { error: 'internal', message: String(err) });
          else res.destroy();
        })
        .finally(() => {
          if (stateFile === undefined) return;
          try {
            saveState(state, stateFile);
          } catch (err) {
            process.stderr.write(`backoffice: cannot keep the state in ${stateFile}: ${err.message}\n`);
          }
        });
    });
  });
  server.keepAliveTimeout = state.keepAliveMs;
  openSockets.set(state, sockets);
  // TCP payload bytes (TLS records, handshakes included) of the connections closed so far, in
  // all; and by path, each request's share of its connection (see `connections`).
  const closed = { read: 0, written: 0, byPath: {} };
  server.on('connection', (s) => {
    sockets.add(s);
    connections.set(s, { id: nextConnection++, read: 0, written: 0, lastPath: null, byPath: closed.byPath });
    s.on('close', () => {
      sockets.delete(s);
      closed.read += s.bytesRead;
      closed.written += s.bytesWritten;
      countWire(s, undefined);
    });
  });
  // A client that gives up during the TLS handshake (an untrusted certificate) is no error here.
  server.on('tlsClientError', () => {});

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });

  const actualPort = server.address().port;
  const url = `https://localhost:${actualPort}`;
  return {
    port: actualPort,
    url,
    apiBaseUrl: url + apiPrefix,
    control: url + controlPrefix,
    state,
    // The random-fault mode's counters, read in-process (no request, so no wait).
    chaos: () => chaosReport(state),
    // Bytes on the wire so far, as TCP payload in each direction, of every connection.
    wireBytes() {
      const out = { read: closed.read, written: closed.written, byPath: { ...closed.byPath } };
      for (const s of sockets) {
        out.read += s.bytesRead;
        out.written += s.bytesWritten;
        const c = connections.get(s);
        if (c) {
          const path = c.lastPath ?? '';
          out.byPath[path] = (out.byPath[path] ?? 0) + s.bytesRead + s.bytesWritten - c.read - c.written;
        }
      }
      return out;
    },
    close() {
      return new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
        for (const s of sockets) s.destroy();
      });
    },
  };
}

function freshState(accessTokenLifetimeMs) {
  return {
    initialAccessTokenLifetimeMs: accessTokenLifetimeMs,
    accessTokenLifetimeMs,
    requests: [],
    faults: [],
    sales: new Map(), // idempotency-key -> entry
    accessTokens: new Map(), // token -> { login, expiresAt }
    refreshTokens: new Map(), // token -> { login, used }
    catalogues: new Map(), // pointId -> products (overrides the demo catalogue)
    nextId: 1,
    chaos: undefined, // the random-fault mode, when on (see setChaos)
    sessionCookie: false, // whether a sign-in also sets a session cookie (config)
    cookiesIssued: [], // the values of the session cookies set
    http: { ...httpDefaults }, // compression, ETag and Last-Modified of the POS answers
    keepAliveMs: 5000, // how long an idle connection is kept open (config)
    demoCatalogues: new Map(), // pointId -> the demo catalogue, made once
    versions: new Map(), // pointId -> the catalogue last served: its text, validators, encodings
    lastModified: new Map(), // pointId -> the Last-Modified last given (ms, whole seconds)
    keptText: undefined, // the kept state as last read or written (see saveState)
  };
}

// ---------------------------------------------------------------------------------------------
// Kept state (`stateFile`): what a cash desk holds on to between two runs of this server — the
// tokens it was given and the sales it posted (their idempotency keys and first answers) — so that
// a desk restarted against a restarted server stays signed in and its repeated posts are known.
// The file is JSON, written whole (a new file renamed over the old one) with mode 0600 whenever
// any of it changes; one that cannot be read is started afresh.

function keptState(state) {
  return JSON.stringify({
    accessTokens: [...state.accessTokens],
    refreshTokens: [...state.refreshTokens],
    sales: [...state.sales],
  });
}

function loadState(state, file) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return;
    throw err;
  }
  try {
    const kept = JSON.parse(text);
    state.accessTokens = new Map(kept.accessTokens);
    state.refreshTokens = new Map(kept.refreshTokens);
    state.sales = new Map(kept.sales);
    state.keptText = keptState(state);
  } catch (err) {
    process.stderr.write(`backoffice: ${file} cannot be read (${err.message}); starting afresh\n`);
    state.accessTokens = new Map();
    state.refreshTokens = new Map();
    state.sales = new Map();
  }
}

function saveState(state, file) {
  const text = keptState(state);
  if (text === state.keptText) return;
  mkdirSync(path.dirname(file), { recursive: true });
  const tmp = `${file}.tmp-${process.pid}`;
  rmSync(tmp, { force: true });
  const fd = openSync(tmp, 'wx', 0o600);
  try {
    writeSync(fd, text);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  try {
    renameSync(tmp, file);
  } catch (err) {
    rmSync(tmp, { force: true });
    throw err;
  }
  state.keptText = text;
}

// Back to the start, keeping the token lifetime the server was started with.
function resetState(state) {
  Object.assign(state, freshState(state.initialAccessTokenLifetimeMs), { keptText: state.keptText });
}

// ---------------------------------------------------------------------------------------------
// Dispatch

// Each TCP connection: its number, and how its bytes are shared out by path. HTTP/1.1 answers a
// request before the next one comes, so when a request has arrived, what the server wrote since
// the one before arrived is that one's answer, and what it read since is the new request. The
// first request also takes what came before it (the TLS handshake, both ways); what follows the
// last answer (its end, closing alerts) goes to the last request's path.
const connections = new WeakMap();
let nextConnection = 1;
// The open sockets of each server, by its state (for `drop-connections`).
const openSockets = new WeakMap();

// Shares out what `raw` carried since the last call: a request to `pathname` has arrived, or
// (undefined) the connection is being closed or looked at.
function countWire(raw, pathname) {
  const c = connections.get(raw);
  if (!c) return;
  const read = raw.bytesRead - c.read;
  const written = raw.bytesWritten - c.written;
  const add = (path, n) => (c.byPath[path] = (c.byPath[path] ?? 0) + n);
  if (pathname === undefined) add(c.lastPath ?? '', read + written);
  else if (c.lastPath === null) add(pathname, read + written);
  else {
    add(c.lastPath, written);
    add(pathname, read);
  }
  if (pathname !== undefined) c.lastPath = pathname;
  c.read = raw.bytesRead;
  c.written = raw.bytesWritten;
}

async function handle(state, req, res, body) {
  const parsed = new URL(req.url, 'https://localhost');
  const pathname = parsed.pathname;
  const raw = req.socket._parent ?? req.socket; // the TCP connection under TLS
  countWire(raw, pathname);

  if (pathname.startsWith(controlPrefix + '/')) {
    return control(state, req, res, parsed, body);
  }

  const record = {
    id: state.nextId++,
    time: new Date().toISOString(),
    method: req.method,
    path: req.url,
    headers: lowerHeaders(req),
    rawHeaders: pairs(req.rawHeaders),
    bodyBase64: body.toString('base64'),
    bodyText: body.toString('utf8'),
    response: null,
    // The TCP connection that carried it (numbered from 1 in the order accepted), and whether
    // its TLS session was resumed from an earlier connection's.
    connection: connections.get(raw)?.id ?? 0,
    tlsResumed: typeof req.socket.isSessionReused === 'function' && req.socket.isSessionReused(),
  };
  state.requests.push(record);
  const out = recordingResponse(res, record);
  if (state.http.compression && pathname.startsWith(apiPrefix + '/')) {
    out.coding = chooseCoding(req.headers['accept-encoding']);
  }
  if (state.chaos) trackFlight(state.chaos, pathname, res);

  const fault =
    takeFault(state, req.method, pathname, req.headers['idempotency-key']) ?? chaosFault(state, req, pathname, body);
  if (fault) {
    if (fault.delayMs) await sleep(fault.delayMs);
    switch (fault.kind) {
      case 'delay':
        break; // then answer as usual
      case 'status': {
        const status = fault.status ?? 500;
        const text =
          typeof fault.body === 'string' ? fault.body : fault.body === undefined ? '' : JSON.stringify(fault.body);
        const contentType = typeof fault.body === 'string' ? 'text/plain; charset=utf-8' : 'application/json';
        return out.send(status, text, { 'content-type': contentType, ...(fault.headers ?? {}) });
      }
      case 'reset':
        record.response = { fault: 'reset' };
        return resetSocket(req.socket);
      case 'stall':
        record.response = { fault: 'stall' };
        stall(res);
        if (fault.holdMs) setTimeout(() => resetSocket(req.socket), fault.holdMs);
        return;
      case 'redirect':
        record.response = { status: fault.status, fault: 'redirect' };
        res.writeHead(fault.status, { location: fault.location, 'content-length': '0' });
        return res.end();
      case 'drip': {
        // The usual answer, its body sent `bytesPerSecond` bytes a second (1 by default). The
        // whole answer: a conditional request is answered as if it carried no validators.
        delete req.headers['if-none-match'];
        delete req.headers['if-modified-since'];
        const sink = bufferingResponse();
        await route(state, req, sink, parsed, body);
        record.response = { status: sink.status, body: sink.payload.toString('utf8'), fault: 'drip' };
        return drip(res, sink, fault.bytesPerSecond ?? 1);
      }
      case 'drop-after-commit': {
        // Do the work (store the sale), then drop the connection without answering.
        const sink = discardingResponse();
        await route(state, req, sink, parsed, body);
        record.response = { fault: 'drop-after-commit', wouldHaveBeen: sink.status };
        return resetSocket(req.socket);
      }
      default:
        break;
    }
  }
  return route(state, req, out, parsed, body);
}

async function route(state, req, out, parsed, body) {
  const pathname = parsed.pathname;
  const m = req.method;
  if (pathname.startsWith('/test/')) return testEndpoint(req, out, parsed, body);
  if (pathname === apiPrefix + '/auth/login' && m === 'POST') return login(state, out, body);
  if (pathname === apiPrefix + '/auth/refresh' && m === 'POST') return refresh(state, out, body);
  if (pathname === apiPrefix + '/products' && m === 'GET') return products(state, req, out, parsed);
  if (pathname === apiPrefix + '/sales' && m === 'POST') return postSale(state, req, out, body);
  return out.json(404, { error: 'not_found', path: pathname });
}

// ---------------------------------------------------------------------------------------------
// POS endpoints

function login(state, out, body) {
  const data = parseJson(body);
  if (!data || typeof data.login !== 'string' || typeof data.password !== 'string') {
    return out.json(400, { error: 'bad_request', message: 'login and password are required' });
  }
  const user = demoUsers.find((u) => u.login === data.login && u.password === data.password);
  if (!user) return out.json(401, { error: 'invalid_credentials', message: 'Неверный логин или пароль' });
  const answer = issueTokens(state, user.login, user.profile);
  if (!state.sessionCookie) return out.json(200, answer);
  // As a back office behind a session-keeping balancer would: a cookie beside the tokens.
  const value = 'bo-' + randomBytes(18).toString('base64url');
  state.cookiesIssued.push(value);
  return out.send(200, JSON.stringify(answer), {
    'content-type': 'application/json',
    'set-cookie': [`bo_session=${value}; Path=/; Secure; HttpOnly`],
  });
}

function refresh(state, out, body) {
  const data = parseJson(body);
  const token = data && typeof data.refreshToken === 'string' ? data.refreshToken : undefined;
  const entry = token === undefined ? undefined : state.refreshTokens.get(token);
  if (!entry || entry.used) return out.json(401, { error: 'invalid_refresh_token' });
  entry.used = true; // each refresh token works once
  const { accessToken, refreshToken } = issueTokens(state, entry.login, {});
  return out.json(200, {
    accessToken,
    refreshToken,
    tokenType: 'Bearer',
    expiresIn: state.accessTokenLifetimeMs / 1000,
  });
}

function issueTokens(state, login, profile) {
  const accessToken = 'at-' + randomBytes(18).toString('base64url');
  const refreshToken = 'rt-' + randomBytes(18).toString('base64url');
  state.accessTokens.set(accessToken, { login, expiresAt: Date.now() + state.accessTokenLifetimeMs });
  state.refreshTokens.set(refreshToken, { login, used: false });
  return { accessToken, refreshToken, ...profile };
}

function authorised(state, req) {
  const header = req.headers['authorization'] ?? '';
  const m = /^Bearer (.+)$/.exec(header);
  if (!m) return undefined;
  const entry = state.accessTokens.get(m[1]);
  if (!entry || entry.expiresAt <= Date.now()) return undefined;
  return demoUsers.find((u) => u.login === entry.login);
}

function products(state, req, out, parsed) {
  const user = authorised(state, req);
  if (!user) return out.json(401, { error: 'unauthorized' });
  const pointId = parsed.searchParams.get('point_id');
  if (pointId === null || pointId === '') {
    return out.json(400, { error: 'bad_request', message: 'point_id is required' });
  }
  let list = state.catalogues.get(pointId);
  if (list === undefined) {
    if (!demoUsers.some((u) => u.profile.pointId === pointId)) {
      return out.json(404, { error: 'unknown_point', pointId });
    }
    if (!state.demoCatalogues.has(pointId)) state.demoCatalogues.set(pointId, demoCatalogue(pointId));
    list = state.demoCatalogues.get(pointId);
  }
  const version = catalogueVersion(state, pointId, list);
  const headers = { 'content-type': 'application/json' };
  if (state.http.etag) headers.etag = version.etag;
  if (state.http.lastModified) headers['last-modified'] = new Date(version.lastModified).toUTCString();
  if (notModified(state, req, version)) return out.notModified(headers);
  return out.send(200, version.text, headers, version.coded);
}

// The catalogue's text and validators, made again only when the point's list is another one. The
// ETag is weak (the same for every coding of the text); Last-Modified moves on by at least a
// second at each change, so that a change within the same second is not taken for no change.
function catalogueVersion(state, pointId, list) {
  const known = state.versions.get(pointId);
  if (known && known.list === list) return known;
  const text = JSON.stringify(list);
  const hash = createHash('sha256').update(text).digest('base64url').slice(0, 27);
  const now = Math.floor(Date.now() / 1000) * 1000;
  const lastModified = Math.max(now, (state.lastModified.get(pointId) ?? 0) + 1000);
  state.lastModified.set(pointId, lastModified);
  const version = { list, text, etag: `W/"${hash}"`, lastModified, coded: new Map() };
  state.versions.set(pointId, version);
  return version;
}

// Whether the request's validators say that the client holds this version: If-None-Match when
// ETags are on and it is given (weak comparison, "*" matches), else If-Modified-Since when
// Last-Modified is on. A header this server does not know of is ignored, as any server would.
function notModified(state, req, version) {
  const tags = req.headers['if-none-match'];
  if (state.http.etag && tags !== undefined) {
    const opaque = (tag) => tag.trim().replace(/^W\//, '');
    return tags.split(',').some((t) => t.trim() === '*' || opaque(t) === opaque(version.etag));
  }
  const since = req.headers['if-modified-since'];
  if (state.http.lastModified && since !== undefined) {
    const at = Date.parse(since);
    return Number.isFinite(at) && version.lastModified <= at;
  }
  return false;
}

function postSale(state, req, out, body) {
  const user = authorised(state, req);
  if (!user) return out.json(401, { error: 'unauthorized' });
  const key = req.headers['idempotency-key'];
  if (!key) return out.json(400, { error: 'bad_request', message: 'idempotency-key is required' });

  const known = state.sales.get(key);
  if (known) {
    known.posts += 1;
    // A repeat gets the first answer, word for word.
    return out.send(known.answer.status, known.answer.body, { 'content-type': 'application/json' });
  }

  const sale = parseJson(body);
  let answer;
  if (!sale || typeof sale !== 'object' || Array.isArray(sale)) {
    answer = { status: 400, body: JSON.stringify({ error: 'bad_request', message: 'a sale object is required' }) };
    return out.send(answer.status, answer.body, { 'content-type': 'application/json' });
  }
  const receivedAt = new Date().toISOString();
  answer = {
    status: 201,
    body: JSON.stringify({ saleUuid: sale.saleUuid ?? key, status: 'accepted', receivedAt }),
  };
  state.sales.set(key, {
    idempotencyKey: key,
    sale,
    rawBody: body.toString('utf8'),
    userId: user.profile.userId,
    receivedAt,
    posts: 1,
    answer,
  });
  return out.send(answer.status, answer.body, { 'content-type': 'application/json' });
}

// ---------------------------------------------------------------------------------------------
// Generic endpoints for the HTTP facility's tests

function testEndpoint(req, out, parsed, body) {
  const parts = parsed.pathname.split('/').filter(Boolean); // ['test', name, arg]
  const name = parts[1];
  const arg = parts[2];
  switch (name) {
    case 'echo':
      return out.json(200, {
        method: req.method,
        path: req.url,
        headers: lowerHeaders(req),
        rawHeaders: pairs(req.rawHeaders),
        body: body.toString('utf8'),
        bodyBase64: body.toString('base64'),
      });
    case 'redirect': {
      const n = Number.parseInt(arg ?? '0', 10);
      if (Number.isFinite(n) && n > 0) {
        return out.send(302, '', { location: `/test/redirect/${n - 1}${parsed.search}` });
      }
      return out.json(200, { redirected: true, path: req.url, method: req.method });
    }
    case 'redirect-to': {
      // One answer with status N (a 3xx) and the location given in ?location=, for tests of what
      // a client does with it; the body says so for a client that shows it.
      const code = Number.parseInt(arg ?? '', 10);
      const location = parsed.searchParams.get('location');
      if (!(code >= 300 && code <= 399) || location === null) return out.json(400, { error: 'bad redirect' });
      return out.send(code, JSON.stringify({ redirect: location }), {
        'content-type': 'application/json',
        location,
      });
    }
    case 'set-cookie': {
      const cookies = [...parsed.searchParams.entries()].map(([k, v]) => `${k}=${v}; Path=/`);
      return out.send(
        200,
        JSON.stringify({ set: Object.fromEntries(parsed.searchParams), cookie: req.headers.cookie ?? null }),
        {
          'content-type': 'application/json',
          'set-cookie': cookies,
        },
      );
    }
    case 'stall':
      out.record.response = { fault: 'stall' };
      return stall(out.res);
    case 'reset':
      out.record.response = { fault: 'reset' };
      return resetSocket(req.socket);
    case 'status': {
      const code = Number.parseInt(arg ?? '', 10);
      if (!(code >= 200 && code <= 599)) return out.json(400, { error: 'bad status' });
      const text = parsed.searchParams.get('body');
      if (code === 204 || code === 304) return out.send(code, '', {});
      if (text !== null) return out.send(code, text, { 'content-type': 'text/plain; charset=utf-8' });
      return out.json(code, { status: code });
    }
    case 'bytes':
    case 'zeros': {
      // n bytes of a repeating 0..255 pattern (or of zeros), for tests that read a body in pieces.
      // With ?coding=gzip|deflate|br they are sent in that coding whatever the client accepts:
      // a gigabyte of zeros makes a decompression bomb of about a megabyte in gzip.
      const limit = (parsed.searchParams.has('coding') ? 1024 : 64) * 1024 * 1024;
      const n = Math.max(0, Math.min(limit, Number.parseInt(arg ?? '0', 10) || 0));
      const coding = parsed.searchParams.get('coding');
      const headers = { 'content-type': 'application/octet-stream' };
      if (coding === null) return out.send(200, fill(Buffer.alloc(n), name === 'bytes', 0), headers);
      if (!encoders[coding]) return out.json(400, { error: 'unknown coding', coding });
      return encodedFill(coding, n, name === 'bytes').then((body) => {
        out.record.response = { status: 200, body: '', coding, wireBytes: body.length };
        out.res.writeHead(200, { ...headers, 'content-encoding': coding, 'content-length': String(body.length) });
        out.res.end(body);
      });
    }
    default:
      return out.json(404, { error: 'not_found', path: parsed.pathname });
  }
}

// ---------------------------------------------------------------------------------------------
// Control API

function control(state, req, res, parsed, body) {
  const what = parsed.pathname.slice(controlPrefix.length + 1);
  const m = req.method;
  const ok = (value) => sendJson(res, 200, value);

  if (what === 'requests' && m === 'GET') {
    const prefix = parsed.searchParams.get('path');
    return ok(prefix ? state.requests.filter((r) => r.path.startsWith(prefix)) : state.requests);
  }
  if (what === 'requests' && m === 'DELETE') {
    state.requests.length = 0;
    return ok(null);
  }
  if (what === 'reset' && m === 'POST') {
    resetState(state);
    return ok(null);
  }
  if (what === 'faults' && m === 'GET') return ok(state.faults);
  if (what === 'faults' && m === 'POST') {
    const data = parseJson(body);
    const list = Array.isArray(data) ? data : [data];
    for (const f of list) {
      const problem = checkFault(f);
      if (problem) return sendJson(res, 400, { error: problem });
    }
    for (const f of list) state.faults.push({ count: 1, ...normaliseFault(f) });
    return ok(state.faults);
  }
  if (what === 'faults' && m === 'DELETE') {
    state.faults.length = 0;
    return ok(null);
  }
  if (what === 'sales' && m === 'GET') {
    return ok(
      [...state.sales.values()].map(({ answer, ...rest }) => ({
        ...rest,
        answer: { status: answer.status, body: answer.body },
      })),
    );
  }
  if (what === 'drop-connections' && m === 'POST') {
    // Every open connection but this request's own, closed as a server does an idle one.
    let dropped = 0;
    for (const s of openSockets.get(state) ?? []) {
      if (s === (req.socket._parent ?? req.socket)) continue;
      s.destroy();
      dropped += 1;
    }
    return ok({ dropped });
  }
  if (what === 'expire-tokens' && m === 'POST') {
    for (const entry of state.accessTokens.values()) entry.expiresAt = 0;
    return ok(null);
  }
  if (what === 'config' && m === 'POST') {
    const data = parseJson(body) ?? {};
    if (typeof data.accessTokenLifetimeMs === 'number') state.accessTokenLifetimeMs = data.accessTokenLifetimeMs;
    if (typeof data.sessionCookie === 'boolean') state.sessionCookie = data.sessionCookie;
    if (typeof data.keepAliveMs === 'number' && data.keepAliveMs >= 0) state.keepAliveMs = data.keepAliveMs;
    for (const key of Object.keys(httpDefaults)) {
      if (typeof data[key] === 'boolean') state.http[key] = data[key];
    }
    return ok({
      accessTokenLifetimeMs: state.accessTokenLifetimeMs,
      sessionCookie: state.sessionCookie,
      keepAliveMs: state.keepAliveMs,
      ...state.http,
    });
  }
  if (what === 'chaos' && m === 'POST') {
    const problem = setChaos(state, parseJson(body));
    return problem ? sendJson(res, 400, { error: problem }) : ok(chaosReport(state));
  }
  if (what === 'chaos' && m === 'GET') return ok(chaosReport(state));
  if (what === 'chaos' && m === 'DELETE') {
    state.chaos = undefined;
    return ok(null);
  }
  if (what === 'catalogue' && m === 'POST') {
    const data = parseJson(body);
    if (!data || typeof data.pointId !== 'string' || !Array.isArray(data.products)) {
      return sendJson(res, 400, { error: 'pointId and products are required' });
    }
    state.catalogues.set(data.pointId, data.products);
    return ok(null);
  }
  return sendJson(res, 404, { error: 'unknown control call', path: parsed.pathname, method: m });
}

const faultKinds = new Set(['status', 'unauthorized', 'delay', 'reset', 'stall', 'drip', 'drop-after-commit']);

function checkFault(f) {
  if (!f || typeof f !== 'object' || Array.isArray(f)) return 'a fault is an object';
  if (!faultKinds.has(f.kind)) return `unknown fault kind: ${String(f.kind)}`;
  if (f.count !== undefined && !(Number.isInteger(f.count) && f.count > 0)) return 'count must be a positive integer';
  if (f.bytesPerSecond !== undefined && !(Number.isInteger(f.bytesPerSecond) && f.bytesPerSecond > 0)) {
    return 'bytesPerSecond must be a positive integer';
  }
  return undefined;
}

function normaliseFault(f) {
  if (f.kind === 'unauthorized') {
    return { ...f, kind: 'status', status: 401, body: f.body ?? { error: 'unauthorized' } };
  }
  return { ...f };
}

// A fault's `idempotencyKey` (one key or a list) limits it to the requests carrying that key.
function keyMatches(f, key) {
  if (f.idempotencyKey === undefined) return true;
  return Array.isArray(f.idempotencyKey) ? f.idempotencyKey.includes(key) : f.idempotencyKey === key;
}

// The first fault whose method, path prefix and idempotency key match takes one of its uses.
function takeFault(state, method, pathname, key) {
  const i = state.faults.findIndex(
    (f) => (!f.method || f.method === method) && (!f.path || pathname.startsWith(f.path)) && keyMatches(f, key),
  );
  if (i < 0) return undefined;
  const fault = state.faults[i];
  fault.count -= 1;
  if (fault.count <= 0) state.faults.splice(i, 1);
  return fault;
}

// ---------------------------------------------------------------------------------------------
// Random-fault mode: every POS request that no listed fault takes draws one from a seeded mix.

const chaosKinds = ['status500', 'unauthorized', 'reset', 'stall', 'redirect', 'dropAfterCommit', 'delay'];
const chaosDefaults = { seed: 1, rejectRate: 0, holdMs: 0, delayMs: [100, 1000], paths: ['/api/pos/'] };

// {seed?, rates: {status500?, unauthorized?, reset?, stall?, redirect?, dropAfterCommit?, delay?},
//  rejectRate?, holdMs?, delayMs?: [min, max], paths?: [prefix]}. `rates` are probabilities per
// request (their sum at most 1). `rejectRate` picks sales by their saleUuid, the same way every
// time, and answers them 422. A stall is held `holdMs` and then dropped (0: until the client goes).
function setChaos(state, data) {
  if (!data || typeof data !== 'object' || Array.isArray(data)) return 'chaos takes an object';
  const rates = data.rates ?? {};
  let sum = 0;
  for (const [k, v] of Object.entries(rates)) {
    if (!chaosKinds.includes(k)) return `unknown chaos kind: ${k}`;
    if (typeof v !== 'number' || !(v >= 0 && v <= 1)) return `rate of ${k} must be within 0..1`;
    sum += v;
  }
  if (sum > 1) return 'the rates add up to more than 1';
  const c = { ...chaosDefaults, ...data, rates };
  if (!Number.isInteger(c.seed)) return 'seed must be an integer';
  if (typeof c.rejectRate !== 'number' || !(c.rejectRate >= 0 && c.rejectRate <= 1))
    return 'rejectRate must be within 0..1';
  if (!Array.isArray(c.delayMs) || c.delayMs.length !== 2 || !c.delayMs.every((n) => Number.isInteger(n) && n >= 0))
    return 'delayMs is [min, max]';
  state.chaos = { ...c, random: mulberry32(c.seed), counts: {}, inFlight: {}, answered: {} };
  return undefined;
}

// What is under way right now, and when each address last got a whole answer (for kill timing).
function trackFlight(c, pathname, res) {
  c.inFlight[pathname] = (c.inFlight[pathname] ?? 0) + 1;
  res.once('finish', () => (c.answered[pathname] = Date.now()));
  res.once('close', () => (c.inFlight[pathname] -= 1));
}

function chaosReport(state) {
  const c = state.chaos;
  if (!c) return { on: false };
  return { on: true, seed: c.seed, counts: c.counts, inFlight: c.inFlight, answered: c.answered };
}

/** Whether the random-fault mode refuses this sale (422), the same answer for every post of it. */
export function chaosRejects(seed, rejectRate, saleUuid) {
  if (!(rejectRate > 0)) return false;
  let h = (seed >>> 0) ^ 0x9e3779b9;
  for (let i = 0; i < saleUuid.length; i++) h = Math.imul(h ^ saleUuid.charCodeAt(i), 0x01000193) >>> 0;
  return mulberry32(h)() < rejectRate;
}

function chaosFault(state, req, pathname, body) {
  const c = state.chaos;
  if (!c || !c.paths.some((p) => pathname.startsWith(p))) return undefined;
  const count = (kind) => (c.counts[kind] = (c.counts[kind] ?? 0) + 1);
  if (pathname === apiPrefix + '/sales' && req.method === 'POST' && c.rejectRate > 0) {
    const sale = parseJson(body);
    const uuid = sale && typeof sale.saleUuid === 'string' ? sale.saleUuid : '';
    if (uuid && chaosRejects(c.seed, c.rejectRate, uuid)) {
      count('reject422');
      return { kind: 'status', status: 422, body: { error: 'unprocessable', message: 'sale refused' } };
    }
  }
  let roll = c.random();
  for (const kind of chaosKinds) {
    const rate = c.rates[kind] ?? 0;
    if (roll >= rate) {
      roll -= rate;
      continue;
    }
    // A refresh answered 401 means a dead refresh token: that is the client's own fault, not ours.
    if (kind === 'unauthorized' && pathname.startsWith(apiPrefix + '/auth/')) return undefined;
    count(kind);
    switch (kind) {
      case 'status500':
        return { kind: 'status', status: 500, body: { error: 'internal' } };
      case 'unauthorized':
        return { kind: 'status', status: 401, body: { error: 'unauthorized' } };
      case 'reset':
        return { kind: 'reset' };
      case 'stall':
        return { kind: 'stall', holdMs: c.holdMs };
      case 'redirect':
        // 307 keeps the method and body; 302 turns a POST into a GET of the same address.
        return { kind: 'redirect', status: c.random() < 0.5 ? 307 : 302, location: req.url };
      case 'dropAfterCommit':
        return { kind: 'drop-after-commit' };
      case 'delay': {
        const [lo, hi] = c.delayMs;
        return { kind: 'delay', delayMs: lo + Math.floor(c.random() * (hi - lo + 1)) };
      }
    }
  }
  return undefined;
}

// A small seeded generator (32-bit state), good enough to make fault runs repeatable.
export function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// ---------------------------------------------------------------------------------------------
// Helpers

// `coding`, when set, is the coding the client asked for ("br" or "gzip"): answers of at least
// `compressFrom` bytes then go out in it. `coded` keeps the encodings of a text served again.
function recordingResponse(res, record) {
  return {
    res,
    record,
    coding: undefined,
    send(status, payload, headers, coded) {
      const buf = Buffer.isBuffer(payload) ? payload : Buffer.from(payload ?? '', 'utf8');
      record.response = { status, body: buf.toString('utf8') };
      let wire = buf;
      const extra = {};
      if (this.coding !== undefined) {
        extra.vary = 'accept-encoding';
        if (this.coding !== 'identity' && buf.length >= compressFrom) {
          wire = coded?.get(this.coding) ?? encoders[this.coding].sync(buf);
          coded?.set(this.coding, wire);
          extra['content-encoding'] = this.coding;
          record.response.coding = this.coding;
        }
      }
      record.response.wireBytes = wire.length;
      res.writeHead(status, { ...headers, ...extra, 'content-length': String(wire.length) });
      res.end(wire);
    },
    json(status, value) {
      this.send(status, JSON.stringify(value), { 'content-type': 'application/json' });
    },
    // 304: the validators again, no body.
    notModified(headers) {
      const kept = { ...headers };
      delete kept['content-type'];
      record.response = { status: 304, body: '', wireBytes: 0 };
      res.writeHead(304, this.coding === undefined ? kept : { ...kept, vary: 'accept-encoding' });
      res.end();
    },
  };
}

// The codings this server makes: one call for an answer's body, and a fast stream for the long
// test bodies.
const brotliQuality = (q) => ({ params: { [zlib.constants.BROTLI_PARAM_QUALITY]: q } });
const encoders = {
  gzip: { sync: (b) => zlib.gzipSync(b), stream: () => zlib.createGzip({ level: 1 }) },
  deflate: { sync: (b) => zlib.deflateSync(b), stream: () => zlib.createDeflate({ level: 1 }) },
  br: {
    sync: (b) => zlib.brotliCompressSync(b, brotliQuality(5)),
    stream: () => zlib.createBrotliCompress(brotliQuality(1)),
  },
};

// The coding to answer in: br, then gzip, when the client accepts it (q above 0); else identity.
export function chooseCoding(acceptEncoding) {
  const accepted = new Set();
  for (const part of (acceptEncoding ?? '').split(',')) {
    const [name, ...params] = part.trim().toLowerCase().split(';');
    const q = params.map((p) => /^\s*q=([0-9.]+)\s*$/.exec(p)).find(Boolean);
    if (name && (!q || Number(q[1]) > 0)) accepted.add(name);
  }
  return ['br', 'gzip'].find((c) => accepted.has(c)) ?? 'identity';
}

// The pattern 0,1,..,255 (or zeros) from byte `offset` on.
function fill(buf, pattern, offset) {
  if (pattern) for (let i = 0; i < buf.length; i++) buf[i] = (offset + i) & 0xff;
  return buf;
}

// n bytes of the pattern (or zeros) encoded, made a megabyte at a time and kept for the next ask.
const encodedFills = new Map();
function encodedFill(coding, n, pattern) {
  const key = `${coding}/${n}/${pattern}`;
  if (!encodedFills.has(key)) {
    encodedFills.set(
      key,
      new Promise((resolve, reject) => {
        const z = encoders[coding].stream();
        const parts = [];
        z.on('data', (c) => parts.push(c));
        z.on('end', () => resolve(Buffer.concat(parts)));
        z.on('error', reject);
        const piece = 1024 * 1024;
        let at = 0;
        const more = () => {
          while (at < n) {
            const len = Math.min(piece, n - at);
            const chunk = fill(Buffer.alloc(len), pattern, at);
            at += len;
            if (!z.write(chunk)) return void z.once('drain', more);
          }
          z.end();
        };
        more();
      }),
    );
  }
  return encodedFills.get(key);
}

function discardingResponse() {
  return {
    record: {},
    status: undefined,
    send(status) {
      this.status = status;
    },
    json(status) {
      this.status = status;
    },
  };
}

// Keeps an answer instead of sending it, for a fault that sends it its own way.
function bufferingResponse() {
  return {
    record: {},
    status: undefined,
    headers: {},
    payload: Buffer.alloc(0),
    send(status, payload, headers) {
      this.status = status;
      this.headers = headers ?? {};
      this.payload = Buffer.isBuffer(payload) ? payload : Buffer.from(payload ?? '', 'utf8');
    },
    json(status, value) {
      this.send(status, JSON.stringify(value), { 'content-type': 'application/json' });
    },
    notModified(headers) {
      this.send(304, '', headers);
    },
  };
}

// Status and headers at once, then the body `bytesPerSecond` bytes each second, until it is all
// sent or the client leaves. The pace is kept to the clock from the first byte on, so that it never
// falls below the rate through a timer's lateness (a client that gives up below 1 byte a second
// must not be able to tell a 1-byte drip from a stall).
function drip(res, answer, bytesPerSecond) {
  res.writeHead(answer.status, { ...answer.headers, 'content-length': String(answer.payload.length) });
  res.flushHeaders();
  const start = performance.now();
  let sent = 0;
  let timer;
  const step = () => {
    if (res.destroyed) return;
    const seconds = Math.floor((performance.now() - start) / 1000);
    const due = Math.min(answer.payload.length, seconds * bytesPerSecond);
    if (due > sent) {
      res.write(answer.payload.subarray(sent, due));
      sent = due;
    }
    if (sent >= answer.payload.length) {
      res.end();
      return;
    }
    timer = setTimeout(step, start + (seconds + 1) * 1000 - performance.now());
  };
  timer = setTimeout(step, 1000);
  res.on('close', () => clearTimeout(timer));
}

function sendJson(res, status, value) {
  const buf = Buffer.from(JSON.stringify(value), 'utf8');
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': String(buf.length) });
  res.end(buf);
}

// Headers, then part of the body, then nothing until the connection is closed by either side.
function stall(res) {
  res.writeHead(200, { 'content-type': 'application/json', 'content-length': '1000' });
  res.write('{"partial":');
}

// Drops the connection without an answer (no TLS close_notify, no HTTP response).
function resetSocket(socket) {
  socket.destroy();
}

function lowerHeaders(req) {
  const out = {};
  for (const [k, v] of Object.entries(req.headers)) out[k.toLowerCase()] = Array.isArray(v) ? v.join(', ') : v;
  return out;
}

function pairs(raw) {
  const out = [];
  for (let i = 0; i + 1 < raw.length; i += 2) out.push([raw[i].toLowerCase(), raw[i + 1]]);
  return out;
}

function parseJson(buf) {
  try {
    return JSON.parse(buf.toString('utf8'));
  } catch {
    return undefined;
  }
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}
