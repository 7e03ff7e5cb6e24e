// The end-to-end harness: starts the real program under WebKitWebDriver, each time with fresh
// data folders, and talks to its page. Other test files import these helpers.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { inject } from 'vitest';
import { remote } from 'webdriverio';

export type Browser = WebdriverIO.Browser;

// What the page offers for diagnostics and automation (ui/src/host/bridge.ts).
declare global {
  interface Window {
    bridge?: { invoke(name: string, args?: Record<string, unknown>): Promise<unknown> };
  }
}

export interface StartOptions {
  // Extra environment for the program (added to the fresh XDG/HOME folders).
  env?: Record<string, string>;
  // Reuse the folders of an earlier run (to test what survives a restart); default: new ones.
  home?: string;
}

export interface RunningApp {
  browser: Browser;
  // The temporary HOME; XDG_DATA_HOME is `${home}/data`, XDG_CONFIG_HOME `${home}/config`.
  home: string;
  // The program's data folder: where pos.sqlite and .secure.dat are written.
  dataDir: string;
  // The process id of the program itself (not of WebKit's helper processes).
  programPid(): number | undefined;
  // Closes the window (the program exits) and stops the driver. Keeps the folders when asked to.
  // Reports how many of the program's processes had to be killed (0 when it exited by itself).
  stop(opts?: { keepHome?: boolean }): Promise<{ killed: number }>;
}

export const APP_ORIGIN = 'zelvora://localhost';
export const IDENTIFIER = 'kg.zelvora.pos';

export function kassaBinary(): string {
  const binary = process.env.KASSA_BINARY;
  if (!binary) throw new Error('KASSA_BINARY is not set');
  return binary;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

// Every process below `root` (the driver starts the program, which starts WebKit's helpers).
export function descendants(root: number): number[] {
  const children = new Map<number, number[]>();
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
  const found: number[] = [];
  const queue = [root];
  while (queue.length > 0) {
    for (const child of children.get(queue.shift()!) ?? []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

export function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Waits for the processes to end; whatever is left after the grace period is killed.
async function reap(pids: number[], graceMs: number): Promise<number[]> {
  const deadline = Date.now() + graceMs;
  while (Date.now() < deadline && pids.some(alive)) {
    await new Promise((r) => setTimeout(r, 50));
  }
  const left = pids.filter(alive);
  for (const pid of left) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  return left;
}

async function waitForDriver(port: number, driver: ChildProcess): Promise<void> {
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
    try {
      const response = await fetch(`http://127.0.0.1:${port}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('WebKitWebDriver did not start');
}

// Waits until the window shows the program's own page with its root rendered.
export async function waitForPage(browser: Browser): Promise<void> {
  await browser.waitUntil(
    async () =>
      browser.execute(
        () =>
          document.readyState === 'complete' &&
          location.origin === 'zelvora://localhost' &&
          typeof window.bridge?.invoke === 'function',
      ),
    { timeout: 45_000, interval: 50, timeoutMsg: 'the page did not load' },
  );
}

export async function startApp(opts: StartOptions = {}): Promise<RunningApp> {
  const home = opts.home ?? mkdtempSync(join(tmpdir(), 'kassa-e2e-'));
  const env: Record<string, string> = {
    ...(process.env as Record<string, string>),
    DISPLAY: process.env.DISPLAY ?? inject('display'),
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    ...opts.env,
  };
  mkdirSync(join(home, 'runtime'), { recursive: true, mode: 0o700 });
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr?.on('data', (chunk: Buffer) => {
    driverLog += chunk.toString();
  });

  let browser: Browser;
  try {
    await waitForDriver(port, driver);
    browser = await remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'error',
      connectionRetryCount: 0,
      capabilities: {
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': {
          binary: kassaBinary(),
          args: ['--automation'],
        },
      } as WebdriverIO.Capabilities,
    });
    await waitForPage(browser);
  } catch (e) {
    driver.kill('SIGTERM');
    const message = e instanceof Error ? e.message : String(e);
    throw new Error(`the program did not start: ${message}\n${driverLog}`, { cause: e });
  }

  return {
    browser,
    home,
    dataDir: join(home, 'data', IDENTIFIER),
    programPid() {
      const binary = realpathSync(kassaBinary());
      return (driver.pid ? descendants(driver.pid) : []).find((pid) => {
        try {
          return readlinkSync(`/proc/${pid}/exe`) === binary;
        } catch {
          return false;
        }
      });
    },
    async stop(stopOpts = {}) {
      const program = driver.pid ? descendants(driver.pid) : [];
      try {
        // Closing the session closes the window, and the program exits on its own.
        await browser.deleteSession();
      } catch {
        // the window may already be gone
      }
      // The program saves its stores at exit: let it finish before the folders are touched.
      const killed = await reap(program, 10_000);
      if (driver.exitCode === null) {
        const exited = new Promise((r) => driver.once('exit', r));
        driver.kill('SIGTERM');
        await exited;
      }
      if (!stopOpts.keepHome) {
        rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      }
      return { killed: killed.length };
    },
  };
}

export interface InvokeResult {
  ok: boolean;
  value: unknown;
}

// Calls window.bridge.invoke on the page and reports how it settled.
export async function invoke(browser: Browser, name: string, args?: unknown): Promise<InvokeResult> {
  return browser.executeAsync(
    (n: string, hasArgs: boolean, a: unknown, done: (r: InvokeResult) => void) => {
      const call = hasArgs ? window.bridge!.invoke(n, a as never) : window.bridge!.invoke(n);
      call.then(
        (value: unknown) => done({ ok: true, value }),
        (value: unknown) => done({ ok: false, value }),
      );
    },
    name,
    args !== undefined,
    args ?? null,
  );
}
