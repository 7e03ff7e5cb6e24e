// The fault soak: sales paid in the real window while the fake back office draws a seeded mix
// of faults for every request (500, 401, connection reset, stall, redirect, "commit, then drop
// the answer", and a 422 for a chosen few sales). At the end: exactly one server record per
// saleUuid, every sale that can be accepted is synced, the refused ones are marked failed, and
// nothing is left pending. Reports how long the queue took to drain after the last payment.
import { afterAll, beforeAll, expect, it } from 'vitest';

import { chaosRejects, startBackoffice, type RunningBackoffice } from '../../tools/backoffice/server.mjs';
import { startApp, type RunningApp } from '../../tests/e2e/harness';
import { certDir, control, count, waitFor } from '../../tests/e2e/support';
import {
  envNumber,
  fillCart,
  localSales,
  pressPay,
  seededRandom,
  serverSales,
  settledScreen,
  signInAgain,
  sleep,
  waitForClearedReceipt,
  writeReport,
  type LocalRow,
} from './common';

const salesWanted = envNumber('SOAK_SALES', 100);
const seed = envNumber('SOAK_SEED', 1);
const drainLimitMs = envNumber('SOAK_DRAIN_MINUTES', 15) * 60_000;
const rejectRate = 0.02;
// A time budget for the paying: no new sale once it is spent (0: none).
const budgetMs = envNumber('SOAK_MINUTES', 0) * 60_000;

let backoffice: RunningBackoffice;
let app: RunningApp | undefined;

beforeAll(async () => {
  backoffice = await startBackoffice({ port: 47443, certDir });
});
afterAll(async () => {
  await app?.stop();
  await backoffice?.close();
});

it(`syncs ${salesWanted} sales through random faults`, async () => {
  const random = seededRandom(seed);
  await control('POST', 'chaos', {
    seed,
    rates: { status500: 0.06, unauthorized: 0.04, reset: 0.04, stall: 0.02, redirect: 0.03, dropAfterCommit: 0.04 },
    rejectRate,
    // A stall is held 2 s and then dropped: the program's own stall limit (60 s) would make
    // every stall a minute of waiting.
    holdMs: 2000,
    paths: ['/api/pos/sales', '/api/pos/auth/refresh', '/api/pos/products'],
  });
  const refused = (uuid: string) => chaosRejects(seed, rejectRate, uuid);

  const started = Date.now();
  app = await startApp();
  const { browser, dataDir } = app;
  await settledScreen(browser);
  await signInAgain(browser, 'kassir', 'demo123');
  let signIns = 0; // sign-ins needed after the session was lost on the way
  const signInIfAsked = async () => {
    if ((await count(browser, '.login-card')) === 1) {
      signIns += 1;
      await signInAgain(browser, 'kassir', 'demo123');
    }
  };
  await waitFor(browser, 'the catalogue', async () => (await count(browser, '.product-card')) > 0);

  let paid = 0;
  for (; paid < salesWanted && !(budgetMs > 0 && Date.now() - started > budgetMs); paid++) {
    if (paid % 50 === 0) process.stdout.write(`${paid} paid at ${Math.round((Date.now() - started) / 1000)} s\n`);
    await signInIfAsked();
    try {
      await fillCart(browser, random);
      await pressPay(browser, random);
      await waitForClearedReceipt(browser);
    } catch (e) {
      // A lost session can take the screen away mid-sale: sign in again and go on from what
      // the queue holds (the payment may or may not have been queued before the screen went).
      if ((await count(browser, '.login-card')) !== 1) throw e;
      paid = localSales(dataDir).length - 1;
    }
    await sleep(Math.floor(random() * 100));
  }
  const lastPayment = Date.now();

  // Done when every acceptable sale is synced and every refused one is marked failed.
  const settled = (rows: LocalRow[]) =>
    rows.every((r) => (refused(r.sale_uuid) ? r.status === 'failed' : r.status === 'synced'));
  let rows = localSales(dataDir);
  while (!settled(rows) && Date.now() - lastPayment < drainLimitMs) {
    await signInIfAsked();
    await sleep(1000);
    rows = localSales(dataDir);
  }
  const drainSeconds = Math.round((Date.now() - lastPayment) / 100) / 10;

  const violations: string[] = [];
  const onServer = await serverSales();
  const serverIds = new Map<string, number>();
  for (const s of onServer) {
    const id = s.sale.saleUuid ?? '';
    if (id !== s.idempotencyKey) violations.push(`server record ${s.idempotencyKey} names ${id}`);
    serverIds.set(id, (serverIds.get(id) ?? 0) + 1);
  }
  for (const [id, n] of serverIds) if (n > 1) violations.push(`${id}: ${n} server records`);
  const localIds = new Set(rows.map((r) => r.sale_uuid));
  if (rows.length !== paid) violations.push(`${rows.length} sales queued for ${paid} payments`);
  if (localIds.size !== rows.length) violations.push('a saleUuid twice in sales');
  for (const id of serverIds.keys()) {
    if (!localIds.has(id)) violations.push(`${id} on the server, unknown here`);
    if (refused(id)) violations.push(`${id} stored although refused`);
  }
  const stuck = rows.filter((r) => (refused(r.sale_uuid) ? r.status !== 'failed' : r.status !== 'synced'));
  for (const r of stuck.slice(0, 20)) violations.push(`${r.sale_uuid} left ${r.status}: ${r.error_reason ?? ''}`);
  if (stuck.length > 20) violations.push(`... ${stuck.length} sales not settled in all`);
  for (const r of rows) {
    if (r.status === 'synced' && !serverIds.has(r.sale_uuid))
      violations.push(`${r.sale_uuid} synced, not on the server`);
  }

  const posts = onServer.reduce((n, s) => n + s.posts, 0);
  writeReport('fault soak', {
    seed,
    sales: rows.length,
    paid,
    refusedSales: rows.filter((r) => refused(r.sale_uuid)).length,
    serverRecords: onServer.length,
    postsOfStoredSales: posts,
    faultsDrawn: backoffice.chaos().counts,
    signInsAfterLostSession: signIns,
    payingMinutes: Math.round((lastPayment - started) / 600) / 100,
    drainSeconds,
    stuck: stuck.length,
    violations,
  });
  expect(violations).toEqual([]);
});
