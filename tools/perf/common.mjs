// What the long run (longrun.mjs) takes from the performance harness: the process tree and its
// memory, the fake back office with the arrival time of every request, stored sessions, the bare
// window, and the automation build driven by WebKitWebDriver.
import { spawn } from 'node:child_process';
import { cpSync, lstatSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';

import { remote } from 'webdriverio';

import { largeCatalogue } from '../backoffice/catalogue.mjs';
import { startBackoffice } from '../backoffice/server.mjs';

export const POINT_ID = 'pt-001';
export const LOGIN = ['kassir', 'demo123'];

// ---- Processes ----------------------------------------------------------------------------------

export function childrenMap() {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // "pid (comm) state ppid ...": comm may hold spaces, so read after the last ')'.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const list = children.get(ppid) ?? [];
      list.push(Number(entry));
      children.set(ppid, list);
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

export function tree(root) {
  const children = childrenMap();
  const found = [root];
  for (let i = 0; i < found.length; i++) found.push(...(children.get(found[i]) ?? []));
  return found;
}

// Memory of the whole process tree, in KiB: proportional (PSS: shared pages divided among every
// process that maps them, on the whole machine) and private (USS: pages no other process maps).
// PSS drops when other programs share the same libraries; USS does not. `parts` has the PSS of
// each kind of process (the program, WebKit's web and network processes), summed by name, and
// `ussParts` its USS.
export function treeMemory(root) {
  let pss = 0;
  let uss = 0;
  const parts = {};
  const ussParts = {};
  for (const pid of tree(root)) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
      pss += field('Pss');
      uss += field('Private_Clean') + field('Private_Dirty');
      parts[name] = (parts[name] ?? 0) + field('Pss');
      ussParts[name] = (ussParts[name] ?? 0) + field('Private_Clean') + field('Private_Dirty');
    } catch {
      // gone meanwhile
    }
  }
  return { pss, uss, parts, ussParts };
}

// Samples the tree's memory until its PSS holds still (the last 2 s within 1 %), at most
// `limitMs`; the last sample.
export async function settledMemory(root, limitMs = 20_000) {
  const samples = [];
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    samples.push(treeMemory(root));
    const last = samples.slice(-9).map((m) => m.pss);
    if (last.length === 9 && Math.max(...last) - Math.min(...last) <= 0.01 * Math.max(...last)) break;
    await sleep(250);
  }
  return samples[samples.length - 1];
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// SIGTERM to the program (it closes its window and exits), then whatever is left of the tree is
// killed after a grace period.
export async function stopTree(child) {
  const pids = tree(child.pid);
  if (child.exitCode === null) child.kill('SIGTERM');
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline && pids.some(alive)) await sleep(50);
  for (const pid of pids.filter(alive)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

export function homeEnv(home) {
  mkdirSync(join(home, 'runtime'), { recursive: true, mode: 0o700 });
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
  };
}

// ---- The fake back office, with the arrival time of every request ------------------------------

export async function startServer(certs) {
  const server = await startBackoffice({ port: 47443, certDir: certs });
  const waiters = [];
  const requests = server.state.requests;
  const push = requests.push.bind(requests);
  requests.push = (...records) => {
    const at = performance.now();
    for (const record of records) {
      for (const w of waiters.splice(0)) {
        if (w.match(record)) w.resolve(at);
        else waiters.push(w);
      }
    }
    return push(...records);
  };
  return {
    server,
    setCatalogue(n) {
      server.state.catalogues.set(POINT_ID, largeCatalogue(POINT_ID, n));
    },
    // The arrival time (performance.now()) of the next request that `match` accepts.
    nextRequest(match, timeoutMs = 60_000) {
      return new Promise((resolve, reject) => {
        const w = { match, resolve };
        waiters.push(w);
        setTimeout(() => {
          const i = waiters.indexOf(w);
          if (i >= 0) {
            waiters.splice(i, 1);
            reject(new Error('no request reached the back office'));
          }
        }, timeoutMs);
      });
    },
    // Resolves once no request has come for `ms`.
    async quiet(ms) {
      let count = -1;
      while (count !== server.state.requests.length) {
        count = server.state.requests.length;
        await sleep(ms);
      }
    },
    // Resolves once the matching request has been answered.
    async answered(match, timeoutMs = 60_000) {
      const deadline = Date.now() + timeoutMs;
      while (Date.now() < deadline) {
        if (server.state.requests.some((r) => match(r) && r.response)) return;
        await sleep(20);
      }
      throw new Error('the request was not answered');
    },
  };
}

// Every start begins from the same stored session: the folders saved after the sign-in are put
// back, and the back office takes that session's refresh token again (it rotates at each sync, and
// a start must not depend on how the previous one ended).
export const stateDirs = ['data', 'config', 'cache'];

export function saveHome(home, snapshot) {
  for (const dir of stateDirs) {
    cpSync(join(home, dir), join(snapshot, dir), {
      recursive: true,
      filter: (src) => {
        const st = lstatSync(src);
        return st.isDirectory() || st.isFile();
      },
    });
  }
}

export function restoreHome(backoffice, snapshot, home) {
  for (const dir of stateDirs) {
    rmSync(join(home, dir), { recursive: true, force: true });
    cpSync(join(snapshot, dir), join(home, dir), { recursive: true });
  }
  for (const entry of backoffice.server.state.refreshTokens.values()) entry.used = false;
}

export const isApi = (r) => r.path.startsWith('/api/pos/');
export const isCatalogue = (r) => r.path.startsWith('/api/pos/products');

export async function measureBareStart(binary, home, args = []) {
  const t0 = performance.now();
  const child = spawn(binary, args, { env: homeEnv(home), stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    const t1 = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error('the bare window gave no sign')), 60_000);
      child.stdout.on('data', (chunk) => {
        const at = performance.now();
        text += chunk.toString();
        if (text.includes('first-script\n')) {
          clearTimeout(timer);
          resolve(at);
        }
      });
      child.once('exit', (code) => reject(new Error(`the bare window exited with ${code}`)));
    });
    const memory = await settledMemory(child.pid);
    return { startMs: t1 - t0, pssKiB: memory.pss, ussKiB: memory.uss, pssByProcessKiB: memory.parts };
  } finally {
    await stopTree(child);
  }
}

// ---- The driven window (automation build under WebKitWebDriver) --------------------------------

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function startDriven(binary, home) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: homeEnv(home), stdio: 'ignore' });
  const deadline = Date.now() + 30_000;
  for (;;) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
    try {
      if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error('WebKitWebDriver did not start');
    await sleep(50);
  }
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    logLevel: 'error',
    connectionRetryCount: 0,
    capabilities: {
      'wdio:enforceWebDriverClassic': true,
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    },
  });
  // Long frames at large catalogues: a scrolling run may take its full ten seconds and more.
  await browser.setTimeout({ script: 120_000 });
  return {
    browser,
    async stop() {
      try {
        await browser.deleteSession();
      } catch {
        // the window may already be gone
      }
      await stopTree(driver);
    },
  };
}

export async function waitUntil(what, check, timeoutMs = 120_000, intervalMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      if (await check()) return;
    } catch {
      // the page is between documents
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

// True when the grid shows the whole catalogue of n products (or the empty text for none).
export function gridComplete(browser, n) {
  return browser.execute((count) => {
    const grid = document.querySelector('.products-grid');
    if (!grid) return false;
    if (count === 0) return grid.querySelector('.muted') !== null;
    return grid.querySelectorAll(':scope > .product-card').length >= count;
  }, n);
}

export async function signIn(browser, n) {
  await waitUntil('the sign-in screen', () => browser.execute(() => document.querySelector('.login-card') !== null));
  await (await browser.$('input[placeholder="Логин"]')).setValue(LOGIN[0]);
  await (await browser.$('input[placeholder="Пароль"]')).setValue(LOGIN[1]);
  await (await browser.$('button=Войти')).click();
  try {
    await waitUntil('the catalogue', () => gridComplete(browser, n));
  } catch (e) {
    const seen = await browser.execute(() => ({
      cards: document.querySelectorAll('.product-card').length,
      error: document.querySelector('.error')?.textContent ?? null,
      screen: document.querySelector('main')?.className ?? null,
    }));
    throw new Error(`${e.message}: ${JSON.stringify(seen)}`, { cause: e });
  }
}

// Waits until the page is online and the back office has seen nothing for a second: a reload or
// a stop in the middle of a sync would lose the rotated tokens.
export async function syncDone(browser, backoffice) {
  await waitUntil('the sync', () => browser.execute(() => document.querySelector('.network.online') !== null));
  await backoffice.quiet(1000);
}

export function log(line) {
  process.stdout.write(`${line}\n`);
}
