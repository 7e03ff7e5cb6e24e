// The kill loop: checkouts in the real window against the fake back office, the program killed
// (SIGKILL) at chosen moments -- while a sale is being queued, during an upload, during a token
// refresh, just after the server rotated the tokens (the session's store save) -- or at a random
// time, then started again on the same folders. After every kill, on the files as the kill left
// them: every sale whose receipt the screen cleared is in `sales` or on the server, no saleUuid
// twice, PRAGMA integrity_check is "ok", `.secure.dat` parses; and the program starts again.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startBackoffice, type RunningBackoffice } from '../../tools/backoffice/server.mjs';
import { alive, descendants, startApp, type Browser, type RunningApp } from '../../tests/e2e/harness';
import { certDir, control, count, waitFor } from '../../tests/e2e/support';
import {
  cartLineCount,
  envNumber,
  fillCart,
  integrityCheck,
  localSales,
  pressPay,
  secureStoreReads,
  seededRandom,
  serverSales,
  storedSession,
  signInAgain,
  sleep,
  waitForClearedReceipt,
  writeReport,
} from './common';

const checkouts = envNumber('SOAK_CHECKOUTS', 20);
const seed = envNumber('SOAK_SEED', 1);
// A time budget: the loop stops starting new lives once it is spent (0: none).
const budgetMs = envNumber('SOAK_MINUTES', 0) * 60_000;
const salesPath = '/api/pos/sales';
const refreshPath = '/api/pos/auth/refresh';

type Target = 'random' | 'insert' | 'upload' | 'refresh' | 'store-save';
const targets: Target[] = ['random', 'insert', 'upload', 'refresh', 'store-save'];

let backoffice: RunningBackoffice;
let home: string;

beforeAll(async () => {
  backoffice = await startBackoffice({ port: 47443, certDir });
  home = mkdtempSync(join(tmpdir(), 'kassa-kill-loop-'));
});
afterAll(async () => {
  await backoffice?.close();
  if (home && !process.env.SOAK_KEEP_HOME) rmSync(home, { recursive: true, force: true });
});

function parentOf(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

// SIGKILL to the program itself; then its driver and WebKit's helpers are put away (the driver's
// own session end would wait for the dead window for seconds).
async function kill(app: RunningApp): Promise<void> {
  const pid = app.programPid();
  if (pid === undefined) throw new Error('the program is not running');
  const driver = parentOf(pid);
  const helpers = descendants(pid);
  process.kill(pid, 'SIGKILL');
  for (const other of [...helpers, driver]) {
    try {
      process.kill(other, 'SIGKILL');
    } catch {
      // gone with the program
    }
  }
  while (alive(pid) || alive(driver)) await sleep(5);
}

// Waits (at most `timeout`) until `check` holds; false when it never did.
async function until(check: () => boolean, timeout: number): Promise<boolean> {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (check()) return true;
    await sleep(2);
  }
  return false;
}

it(`survives kills during ${checkouts} checkouts`, async () => {
  const random = seededRandom(seed);
  // A slow answer now and then keeps uploads and refreshes open long enough to be hit.
  await control('POST', 'chaos', {
    seed,
    rates: { delay: 0.7 },
    delayMs: [50, 1200],
    paths: [salesPath, refreshPath, '/api/pos/products'],
  });
  const inFlight = (path: string) => backoffice.chaos().inFlight?.[path] ?? 0;
  const answeredAt = (path: string) => backoffice.chaos().answered?.[path] ?? 0;

  const started = Date.now();
  let cleared = 0; // receipts the screen cleared after a payment
  let uncertain = 0; // payments cut by the kill before the screen showed their outcome
  let kills = 0;
  let signInRestarts = 0;
  const killsBy: Record<string, number> = {};
  const landedDuring: Record<string, number> = { upload: 0, refresh: 0 };
  const signInAfter: Record<string, number> = {};
  const violations: string[] = [];
  let signedInOnce = false;
  let lastTarget: Target | undefined;
  const dataDir = join(home, 'data', 'kg.zelvora.pos');

  const checkFiles = async (when: string) => {
    const local = localSales(dataDir);
    const onServer = await serverSales();
    const localIds = new Set(local.map((r) => r.sale_uuid));
    if (localIds.size !== local.length) violations.push(`${when}: a saleUuid twice in sales`);
    const serverIds = new Set<string>();
    for (const s of onServer) {
      const id = s.sale.saleUuid ?? '';
      if (id !== s.idempotencyKey) violations.push(`${when}: server record ${s.idempotencyKey} names ${id}`);
      if (serverIds.has(id)) violations.push(`${when}: ${id} twice on the server`);
      serverIds.add(id);
    }
    const known = new Set([...localIds, ...serverIds]).size;
    if (known < cleared) violations.push(`${when}: ${cleared} receipts cleared, only ${known} sales known`);
    if (known > cleared + uncertain) {
      violations.push(`${when}: ${known} sales known, more than ${cleared} cleared + ${uncertain} cut`);
    }
    const integrity = integrityCheck(dataDir);
    if (integrity !== 'ok' && !(integrity === 'missing' && !signedInOnce)) {
      violations.push(`${when}: integrity_check says ${integrity}`);
    }
    const store = secureStoreReads(dataDir);
    if (store !== 'ok' && !(store === 'missing' && !signedInOnce)) violations.push(`${when}: .secure.dat ${store}`);
  };

  // The program opens the sales screen when the store file holds a session, else the sign-in
  // screen (which also shows for a moment while start-up reads the store).
  const open = async (): Promise<{ app: RunningApp; browser: Browser }> => {
    const sessionStored = storedSession(dataDir);
    const t0 = Date.now();
    const app = await startApp({ home });
    const { browser } = app;
    if (sessionStored) {
      await waitFor(
        browser,
        'the sales screen with the stored session',
        async () => (await count(browser, '.pos-layout')) === 1,
        60_000,
      );
    } else {
      if (signedInOnce) {
        signInRestarts += 1;
        const cause = lastTarget ?? 'none';
        signInAfter[cause] = (signInAfter[cause] ?? 0) + 1;
      }
      await waitFor(browser, 'the sign-in screen', async () => (await count(browser, '.login-card')) === 1, 60_000);
      await signInAgain(browser, 'kassir', 'demo123');
      signedInOnce = true;
    }
    await waitFor(browser, 'the catalogue', async () => (await count(browser, '.product-card')) > 0);
    if (process.env.SOAK_VERBOSE) process.stdout.write(`started in ${Date.now() - t0} ms\n`);
    return { app, browser };
  };

  while (cleared < checkouts && !(budgetMs > 0 && Date.now() - started > budgetMs)) {
    const { app, browser } = await open();
    const target = targets[Math.floor(random() * targets.length)];
    const inThisLife = 1 + Math.floor(random() * 6);
    let killed = false;
    for (let j = 0; j < inThisLife && cleared < checkouts; j++) {
      await fillCart(browser, random);
      await pressPay(browser, random);
      if (target === 'insert' && j === inThisLife - 1) {
        // Into the payment itself: the queue insert runs within the first few milliseconds.
        await sleep(Math.floor(random() * 40));
        const linesLeft = await cartLineCount(browser);
        await kill(app);
        if (linesLeft === 0) cleared += 1;
        else uncertain += 1;
        killed = true;
        break;
      }
      await waitForClearedReceipt(browser);
      cleared += 1;
    }
    if (!killed) {
      if (target === 'random') await sleep(Math.floor(random() * 3000));
      if (target === 'upload') {
        if (await until(() => inFlight(salesPath) > 0, 8000)) await sleep(Math.floor(random() * 150));
      }
      if (target === 'refresh') {
        if (await until(() => inFlight(refreshPath) > 0, 12_000)) await sleep(Math.floor(random() * 100));
      }
      if (target === 'store-save') {
        // The server has rotated the tokens and answered; the program is saving the new session.
        const before = answeredAt(refreshPath);
        if (await until(() => answeredAt(refreshPath) !== before, 12_000)) await sleep(Math.floor(random() * 25));
      }
      if (inFlight(salesPath) > 0) landedDuring.upload += 1;
      if (inFlight(refreshPath) > 0) landedDuring.refresh += 1;
      await kill(app);
    }
    kills += 1;
    killsBy[target] = (killsBy[target] ?? 0) + 1;
    lastTarget = target;
    await checkFiles(`after kill ${kills} (${target})`);
    const seconds = Math.round((Date.now() - started) / 1000);
    process.stdout.write(`kill ${kills} (${target}) at ${seconds} s: ${cleared} cleared, ${signInRestarts} sign-ins\n`);
  }

  // A last start without a kill: the queue drains and every cleared sale reaches the server.
  await control('DELETE', 'chaos');
  const { app } = await open();
  let drained = false;
  let renewedAtEnd = false;
  for (const deadline = Date.now() + 120_000; !drained && Date.now() < deadline; await sleep(500)) {
    drained = localSales(dataDir).every((r) => r.status === 'synced');
    // A session whose refresh token the server had already rotated when a kill hit is dead:
    // the program says so on its banner, and the cashier signs in again.
    if (
      !drained &&
      !renewedAtEnd &&
      (await app.browser.execute(() => document.querySelector('.error.banner')?.textContent ?? '')).includes(
        'Сессия истекла',
      )
    ) {
      renewedAtEnd = true;
      await app.browser.execute(() => document.querySelector<HTMLButtonElement>('.topbar button.ghost')?.click());
      await waitFor(app.browser, 'the sign-in screen', async () => (await count(app.browser, '.login-card')) === 1);
      await signInAgain(app.browser, 'kassir', 'demo123');
    }
  }
  await app.stop({ keepHome: true });
  await checkFiles('after the last run');
  const onServer = (await serverSales()).length;
  if (onServer < cleared) violations.push(`at the end: ${cleared} receipts cleared, ${onServer} on the server`);

  interface Recorded {
    response: { status?: number } | null;
  }
  const refreshes = await control<Recorded[]>('GET', 'requests?path=/api/pos/auth/refresh');
  writeReport('kill loop', {
    seed,
    checkouts: cleared,
    cutPayments: uncertain,
    kills,
    killsBy,
    killsLandedDuring: landedDuring,
    signInRestarts,
    signInRestartsAfterKillOf: signInAfter,
    // A stored refresh token the server had already rotated: the kill fell between the
    // server's rotation and the store save.
    refreshesRefusedAsSpent: refreshes.filter((r) => r.response?.status === 401).length,
    signInAtTheEnd: renewedAtEnd,
    salesOnServer: onServer,
    drained,
    minutes: Math.round((Date.now() - started) / 600) / 100,
    violations,
  });
  expect(violations).toEqual([]);
  expect(drained).toBe(true);
});
