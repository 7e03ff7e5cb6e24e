// A receipt printer for the end-to-end runs: a real CUPS scheduler of the test's own (cupsd from
// Debian's cups-daemon, in a temporary folder with its own configuration and socket) whose default
// destination is a raw queue on socket://127.0.0.1:<port>, where a listener keeps the bytes of
// each job as a network receipt printer would print them.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:net';
import { tmpdir } from 'node:os';
import { afterAll, beforeAll } from 'vitest';
import { join } from 'node:path';

export const reset = '\x1b@';
export const pulse = '\x1bp\x00\x19\xfa';
export const codePage = '\x1bt\x11';

// The bytes of each connection, as a socket printer receives them; `close` switches it off.
export class Printer {
  jobs: Buffer[] = [];
  private server: Server | undefined;
  port = 0;

  async open(port = 0): Promise<void> {
    this.server = createServer((socket) => {
      const parts: Buffer[] = [];
      socket.on('data', (d: Buffer) => parts.push(d));
      socket.on('end', () => {
        this.jobs.push(Buffer.concat(parts));
        socket.end();
      });
    });
    await new Promise<void>((resolve) => this.server?.listen(port, '127.0.0.1', resolve));
    const address = this.server.address();
    this.port = typeof address === 'object' && address !== null ? address.port : 0;
  }

  async close(): Promise<void> {
    await new Promise<void>((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()));
    this.server = undefined;
  }
}

// cupsd in the foreground on a socket in its own folder.
export class Cups {
  readonly dir = mkdtempSync(join(tmpdir(), 'kassa-cups-'));
  readonly socket = join(this.dir, 'cups.sock');
  private daemon: ChildProcess | undefined;

  get env(): Record<string, string> {
    return { CUPS_SERVER: this.socket, CUPS_SERVERROOT: this.dir };
  }

  async start(): Promise<void> {
    // The scheduler runs the backends as the unprivileged "lp" when started as root.
    chmodSync(this.dir, 0o755);
    for (const sub of ['spool', 'cache', 'state', 'log', 'tmp']) mkdirSync(join(this.dir, sub));
    writeFileSync(
      join(this.dir, 'cupsd.conf'),
      `Listen ${this.socket}\nLogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\n` +
        `<Location />\n  Order allow,deny\n  Allow all\n</Location>\n` +
        `<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n`,
    );
    const d = this.dir;
    writeFileSync(
      join(d, 'cups-files.conf'),
      `ServerRoot ${d}\nRequestRoot ${d}/spool\nCacheDir ${d}/cache\nStateDir ${d}/state\nTempDir ${d}/tmp\n` +
        `AccessLog ${d}/log/access_log\nErrorLog ${d}/log/error_log\nPageLog ${d}/log/page_log\n` +
        `ServerBin /usr/lib/cups\nDataDir /usr/share/cups\n`,
    );
    this.daemon = spawn('/usr/sbin/cupsd', ['-f', '-c', join(d, 'cupsd.conf'), '-s', join(d, 'cups-files.conf')], {
      stdio: 'ignore',
    });
    const until = Date.now() + 10_000;
    while (Date.now() < until) {
      if (existsSync(this.socket)) {
        try {
          this.run('lpstat', '-r');
          return;
        } catch {
          // not answering yet
        }
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error('cupsd did not start');
  }

  run(...args: string[]): void {
    execFileSync(args[0], args.slice(1), { env: { ...process.env, ...this.env }, stdio: 'ignore' });
  }

  async stop(): Promise<void> {
    const daemon = this.daemon;
    if (daemon && daemon.exitCode === null) {
      await new Promise((resolve) => {
        daemon.once('exit', resolve);
        daemon.kill('SIGTERM');
      });
    }
    rmSync(this.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}

/** A job's text as the printer prints it (code page 866). */
export const slipText = (job: Buffer) => new TextDecoder('ibm866').decode(job);
/** A job's bytes, one character each. */
export const bytes = (job: Buffer) => job.toString('latin1');

/**
 * A scheduler of the test's own whose default queue "slip" is raw, on a socket device listening
 * on 127.0.0.1: started before the file's tests and ended after them.
 */
export function useSlipPrinter(): { cups: Cups; printer: Printer } {
  const cups = new Cups();
  const printer = new Printer();
  beforeAll(async () => {
    await printer.open();
    await cups.start();
    cups.run('lpadmin', '-p', 'slip', '-E', '-v', `socket://127.0.0.1:${printer.port}`, '-m', 'raw');
    cups.run('lpadmin', '-d', 'slip');
  });
  afterAll(async () => {
    await printer.close();
    await cups.stop();
  });
  return { cups, printer };
}
