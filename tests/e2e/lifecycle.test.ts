// Closing the window ends the program, and what the page stored is on disk afterwards.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, expect, test } from 'vitest';

import { invoke, kassaBinary, startApp, waitForPage, type RunningApp } from './harness';

let app: RunningApp | undefined;
let home: string | undefined;

afterEach(async () => {
  await app?.stop();
  app = undefined;
  if (home) rmSync(home, { recursive: true, force: true });
  home = undefined;
});

test.each([
  ['the window is closed', async (running: RunningApp) => (await running.stop({ keepHome: true })).killed],
  [
    'the program is asked to terminate',
    async (running: RunningApp) => {
      const pid = running.programPid();
      expect(pid).toBeDefined();
      process.kill(pid!, 'SIGTERM');
      const deadline = Date.now() + 10_000;
      while (Date.now() < deadline && running.programPid() !== undefined) {
        await new Promise((r) => setTimeout(r, 50));
      }
      return (await running.stop({ keepHome: true })).killed;
    },
  ],
])('when %s, the program ends after writing its stores', async (_how, end) => {
  app = await startApp();
  home = app.home;
  const loaded = await invoke(app.browser, 'store|load', { path: 'lifecycle.json' });
  expect(loaded.ok).toBe(true);
  const rid = loaded.value as number;
  expect((await invoke(app.browser, 'store|set', { rid, key: 'last', value: 'written at exit' })).ok).toBe(true);

  const running = app;
  app = undefined;
  expect(await end(running)).toBe(0);
  const dataDir = join(home, 'data', 'kg.zelvora.pos');
  const file = join(dataDir, 'lifecycle.json');
  expect(existsSync(file)).toBe(true);
  expect(JSON.parse(readFileSync(file, 'utf8'))).toMatchObject({ last: 'written at exit' });
  // The HTTP facility writes its cookie jar only when the program shuts down.
  expect(existsSync(join(dataDir, '.cookies'))).toBe(true);
});

test('a second run on the same folders finds the data of the first', async () => {
  app = await startApp();
  home = app.home;
  expect((await invoke(app.browser, 'init_db')).ok).toBe(true);
  const sale = {
    saleUuid: '0b3f8a4e-0000-4000-8000-000000000001',
    timestamp: '2026-12-15T10:00:00.000Z',
    userId: 'u1',
    deviceId: 'd1',
    pointId: 'p1',
    paymentMethod: 'cash',
    total: 150,
    status: 'pending',
    lines: [{ productId: 'a', name: 'Чай', unitPrice: 150, qty: 1 }],
  };
  const inserted = await invoke(app.browser, 'insert_pending_sale', { sale });
  expect(inserted).toEqual({ ok: true, value: null });
  await app.stop({ keepHome: true });

  app = await startApp({ home });
  expect((await invoke(app.browser, 'init_db')).ok).toBe(true);
  const pending = await invoke(app.browser, 'get_pending_sales', {});
  expect(pending.ok).toBe(true);
  expect(pending.value).toEqual([expect.objectContaining({ saleUuid: sale.saleUuid, total: 150 })]);
});

test('a second copy on the same data folder brings the first forward and ends; a killed copy never blocks', async () => {
  app = await startApp();
  home = app.home;
  const env: Record<string, string> = {
    ...(process.env as Record<string, string>),
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
  };
  const second = spawnSync(kassaBinary(), [], { env, encoding: 'utf8', timeout: 20_000 });
  expect(second.status).toBe(3);
  expect(second.stderr).toContain(`already running on ${app.dataDir}; its window was brought to the front`);
  // The first copy goes on as before.
  expect((await invoke(app.browser, 'init_db')).ok).toBe(true);

  // Killed without a chance to clean up: the lock dies with it.
  const pid = app.programPid();
  expect(pid).toBeDefined();
  process.kill(pid!, 'SIGKILL');
  const running = app;
  app = undefined;
  await running.stop({ keepHome: true });
  app = await startApp({ home });
  expect((await invoke(app.browser, 'init_db')).ok).toBe(true);
});

test('without a display the program stops with the shell error and a failure status', async () => {
  const env: Record<string, string> = { ...(process.env as Record<string, string>) };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const scratch = mkdtempSync(join(tmpdir(), 'kassa-e2e-nodisplay-'));
  home = scratch;
  env.HOME = scratch;
  env.XDG_DATA_HOME = join(scratch, 'data');
  const result = spawnSync(kassaBinary(), [], { env, encoding: 'utf8', timeout: 20_000 });
  expect(result.status).toBe(101);
  expect(result.stderr).toContain('error while running the application: cannot open the display');
  // Start-up writes nothing before the window exists.
  expect(existsSync(join(scratch, 'data'))).toBe(false);
});

test('a page whose web process dies is loaded again and starts over', async () => {
  app = await startApp();
  home = app.home;
  await waitForPage(app.browser);
  // The page's start-up opens the database; take it away so that only a new start-up of the page
  // can bring it back. The automation session does not follow the page into its new process, so
  // the file is what shows that the page came back.
  const database = join(home, 'data', 'kg.zelvora.pos', 'pos.sqlite');
  const deadline = Date.now() + 20_000;
  while (!existsSync(database) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  expect(existsSync(database)).toBe(true);
  for (const suffix of ['', '-wal', '-shm']) rmSync(database + suffix, { force: true });

  const pid = app.programPid();
  expect(pid).toBeDefined();
  const webProcesses = spawnSync('pgrep', ['-P', String(pid), 'WebKitWebProces'], { encoding: 'utf8' })
    .stdout.split('\n')
    .filter(Boolean)
    .map(Number);
  expect(webProcesses.length).toBeGreaterThan(0);
  for (const webPid of webProcesses) process.kill(webPid, 'SIGKILL');

  const back = Date.now() + 30_000;
  while (!existsSync(database) && Date.now() < back) await new Promise((r) => setTimeout(r, 100));
  expect(existsSync(database)).toBe(true);
  expect(app.programPid()).toBe(pid);
});
