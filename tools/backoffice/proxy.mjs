#!/usr/bin/env node
// A tiny HTTP proxy on 127.0.0.1 for the HTTP facility's proxy tests (Node built-ins only).
// It tunnels CONNECT requests, forwards absolute-form plain-http requests, and records what it
// proxied. Requests in origin form are its own:
//   GET /__proxy/log     -> JSON array of {method, target, headers (lower-case names)}
//   DELETE /__proxy/log  -> forget the record
//   any  /__proxy/hello  -> 200 "hello from the proxy" (a plain-http origin to forward to)
// Usage: node tools/backoffice/proxy.mjs [--port N]   (default 0: a free port)
// The first line on stdout is one JSON object: {"port": N}.
import http from 'node:http';
import net from 'node:net';

let port = 0;
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--port' && i + 1 < argv.length) port = Number(argv[++i]);
  else {
    process.stderr.write('usage: node tools/backoffice/proxy.mjs [--port N]\n');
    process.exit(2);
  }
}

const log = [];
const sockets = new Set();

function own(req, res) {
  const path = req.url.split('?')[0];
  if (path === '/__proxy/log' && req.method === 'GET') {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(log));
  } else if (path === '/__proxy/log' && req.method === 'DELETE') {
    log.length = 0;
    res.writeHead(204);
    res.end();
  } else if (path === '/__proxy/hello') {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('hello from the proxy');
    });
  } else {
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not found');
  }
}

const server = http.createServer((req, res) => {
  if (!/^[a-z]+:\/\//i.test(req.url)) {
    own(req, res);
    return;
  }
  log.push({ method: req.method, target: req.url, headers: req.headers });
  let target;
  try {
    target = new URL(req.url);
  } catch {
    res.writeHead(400);
    res.end();
    return;
  }
  const headers = { ...req.headers };
  delete headers['proxy-connection'];
  delete headers['proxy-authorization'];
  const upstream = http.request(
    {
      host: target.hostname,
      port: target.port || 80,
      method: req.method,
      path: target.pathname + target.search,
      headers,
    },
    (up) => {
      res.writeHead(up.statusCode ?? 502, up.headers);
      up.pipe(res);
    },
  );
  upstream.on('error', () => {
    if (!res.headersSent) res.writeHead(502, { 'content-type': 'text/plain' });
    res.end('bad gateway');
  });
  req.pipe(upstream);
});

server.on('connect', (req, client, head) => {
  log.push({ method: 'CONNECT', target: req.url, headers: req.headers });
  const [host, portText] = req.url.split(':');
  const upstream = net.connect(Number(portText) || 443, host, () => {
    client.write('HTTP/1.1 200 Connection established\r\n\r\n');
    if (head && head.length) upstream.write(head);
    upstream.pipe(client);
    client.pipe(upstream);
  });
  const drop = () => {
    upstream.destroy();
    client.destroy();
  };
  upstream.on('error', () => {
    if (client.writable) client.end('HTTP/1.1 502 Bad Gateway\r\n\r\n');
    drop();
  });
  client.on('error', drop);
});

server.on('connection', (s) => {
  sockets.add(s);
  s.on('close', () => sockets.delete(s));
});

server.listen(port, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});

function stop() {
  for (const s of sockets) s.destroy();
  server.close(() => process.exit(0));
}
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
