// Closing the window ends the program at once, whatever the network or the keyring is doing, and
// a program started right after it opens its window (the data folder's lock is free again).
//
// Runs inside its own network namespace (CTest entry e2e_exit, KASSA_E2E_EXIT=1), where the
// machine's name server address sits on the loopback and this file answers nothing there: every
// name lookup hangs, as it does when the network's DNS has gone. The page can only reach the API
// host, and curl resolves "localhost" itself, so the name that hangs is the proxy's, named in
// HTTPS_PROXY as on a desk behind a company proxy.
import { randomBytes } from 'node:crypto';
import { createSocket, type Socket } from 'node:dgram';
import { lookup } from 'node:dns/promises';
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { createServer, type Server } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, describe, expect, it } from 'vitest';

import { startApp, type Browser, type RunningApp } from './harness';

const inExitNamespace = process.env.KASSA_E2E_EXIT === '1';
const hangingName = 'proxy.kassa.test';
// From the request to close the window (through the driver) to the end of the process.
const exitLimitMs = 2000;

let app: RunningApp | undefined;
const cleanups: (() => void)[] = [];

afterEach(async () => {
  await app?.stop();
  app = undefined;
  for (const clean of cleanups.splice(0).reverse()) clean();
});

function nameServer(): string {
  const line = readFileSync('/etc/resolv.conf', 'utf8')
    .split('\n')
    .find((l) => l.trim().startsWith('nameserver'));
  if (!line) throw new Error('no name server in /etc/resolv.conf');
  return line.trim().split(/\s+/)[1];
}

// A name server that takes every question and answers none (UDP and TCP on port 53).
async function silentNameServer(): Promise<{ questions: () => number }> {
  const address = nameServer();
  let questions = 0;
  const udp: Socket = createSocket(address.includes(':') ? 'udp6' : 'udp4');
  udp.on('message', () => {
    questions += 1;
  });
  await new Promise<void>((resolve, reject) => {
    udp.once('error', reject);
    udp.bind(53, address, () => resolve());
  });
  const held: import('node:net').Socket[] = [];
  const tcp: Server = createServer((s) => held.push(s));
  await new Promise<void>((resolve) => tcp.listen(53, address, () => resolve()));
  cleanups.push(() => {
    udp.close();
    for (const s of held) s.destroy();
    tcp.close();
  });
  return { questions: () => questions };
}

// A session bus on which the keyring's name is claimed by a service that never starts: every
// call to it waits (up to two minutes) for an answer that does not come.
async function silentKeyringBus(home: string): Promise<string> {
  const services = join(home, 'bus-services');
  mkdirSync(services, { recursive: true });
  writeFileSync(
    join(services, 'org.freedesktop.secrets.service'),
    '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 130\n',
  );
  const socket = join(home, 'bus');
  const config = join(home, 'bus.conf');
  writeFileSync(
    config,
    '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" ' +
      '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
      `<busconfig><type>session</type><listen>unix:path=${socket}</listen><auth>EXTERNAL</auth>` +
      `<servicedir>${services}</servicedir><limit name="service_start_timeout">120000</limit>` +
      '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
      '<allow own="*"/></policy></busconfig>\n',
  );
  const daemon: ChildProcess = spawn('dbus-daemon', ['--nofork', `--config-file=${config}`], { stdio: 'ignore' });
  cleanups.push(() => daemon.kill('SIGTERM'));
  const deadline = Date.now() + 10_000;
  while (!existsSync(socket)) {
    if (Date.now() > deadline) throw new Error('the session bus did not start');
    await new Promise((r) => setTimeout(r, 25));
  }
  return `unix:path=${socket}`;
}

// Calls a bridge operation without waiting for its answer.
async function fire(browser: Browser, name: string, args: Record<string, unknown>) {
  await browser.execute(
    (n: string, a: Record<string, unknown>) => {
      void window.bridge!.invoke(n, a as never).catch(() => undefined);
    },
    name,
    args,
  );
}

// Whether a process has ended (gone, or a zombie waiting for its parent).
function ended(pid: number): boolean {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.startsWith('Z') ?? true;
  } catch {
    return true;
  }
}

// Closes the window and times the program's end; then a new program on the same folders must
// open its window.
async function closeAndRelaunch(running: RunningApp, env: Record<string, string>) {
  const pid = running.programPid();
  expect(pid).toBeDefined();
  const started = Date.now();
  let took = -1;
  const watch = (async () => {
    while (!ended(pid!) && Date.now() - started < 15_000) await new Promise((r) => setTimeout(r, 10));
    took = Date.now() - started;
  })();
  const { killed } = await running.stop({ keepHome: true });
  await watch;
  expect(killed, 'the program had to be killed').toBe(0);
  expect(took).toBeLessThan(exitLimitMs);
  app = await startApp({ home: running.home, env });
  expect(await app.browser.getUrl()).toMatch(/^zelvora:\/\/localhost/);
  return took;
}

describe.skipIf(!inExitNamespace)('closing the window while something hangs', () => {
  it('during a name lookup that never ends', { timeout: 90_000 }, async () => {
    const dns = await silentNameServer();
    // The setup is real: a lookup of the proxy's name hangs.
    const settled = await Promise.race([
      lookup(hangingName).then(
        () => 'answered',
        () => 'failed',
      ),
      new Promise((r) => setTimeout(() => r('hangs'), 1500)),
    ]);
    expect(settled).toBe('hangs');

    const env = { HTTPS_PROXY: `http://${hangingName}:3128` };
    app = await startApp({ env });
    const home = app.home;
    cleanups.push(() => rmSync(home, { recursive: true, force: true }));
    const rid = await app.browser.executeAsync((done: (v: unknown) => void) => {
      window
        .bridge!.invoke('http|fetch', {
          method: 'GET',
          url: 'https://localhost:47443/api/pos/products?point_id=p-1',
          headers: [],
          body: null,
        })
        .then(done, done);
    });
    expect(typeof rid).toBe('number');
    const questions = dns.questions();
    await fire(app.browser, 'http|fetch_send', { rid });
    // Wait until the program's lookup reaches the silent name server.
    const deadline = Date.now() + 15_000;
    while (dns.questions() === questions && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    expect(dns.questions()).toBeGreaterThan(questions);

    const running = app;
    app = undefined;
    const took = await closeAndRelaunch(running, env);
    console.log(`closed during a hung name lookup: the program ended ${took} ms after the window closed`);
  });

  it('during the keyring retry', { timeout: 90_000 }, async () => {
    const home = mkdtempSync(join(tmpdir(), 'kassa-e2e-'));
    cleanups.push(() => rmSync(home, { recursive: true, force: true }));
    const env = { DBUS_SESSION_BUS_ADDRESS: await silentKeyringBus(home) };
    app = await startApp({ home, env });
    // A sealed value no key of this run opens: the first keyring lookup runs out (5 s), the file
    // key does not open it, and the long second lookup begins.
    const foreign = 'v1:' + randomBytes(64).toString('base64');
    const asked = Date.now();
    await fire(app.browser, 'protect|open', { data: foreign });
    await new Promise((r) => setTimeout(r, Math.max(0, asked + 6500 - Date.now())));

    const running = app;
    app = undefined;
    const took = await closeAndRelaunch(running, env);
    console.log(`closed during the keyring retry: the program ended ${took} ms after the window closed`);
  });
});
