#!/usr/bin/env node
// Measures the desk in the real window against the bare web-view program built in the same tree,
// at several catalogue sizes, and writes the figures as JSON. Run it through tools/perf/run.sh,
// which gives it a private network namespace (the fake back office's fixed port) and a display.
//
// Per catalogue size N:
//   - start-up: spawn of the program (with a stored session and N cached products) until the
//     fake back office sees its first request; the bare window: spawn until its first script's
//     request. Then the process tree's PSS once it has settled.
//   - in the automation build under WebKitWebDriver: page load (the page's own start-up with the
//     stored session) until the first screenful of cards is painted and until the grid is, click
//     on a card until the frame with the cart change is painted, a keystroke of type-to-find
//     until the frame with the narrowed grid is painted, and frame times while the grid is
//     scrolled.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  gridComplete,
  homeEnv,
  isApi,
  isCatalogue,
  log,
  measureBareStart,
  restoreHome,
  saveHome,
  settledMemory,
  signIn,
  startDriven,
  startServer,
  stopTree,
  syncDone,
  waitUntil,
} from './common.mjs';

// The cards the grid draws first, a screenful and more (`cardsBeforeMeasure` in
// ui/src/views/gridWindow.ts).
const FIRST_SCREENFUL = 60;

// ---- Options ------------------------------------------------------------------------------------

function parseArgs(argv) {
  const opts = {
    short: false,
    // Only the page loads (`reps` of them at each size): start-up as the page sees it, quickly.
    loadsOnly: false,
    traffic: false,
    ticks: 5,
    sizes: [0, 1000, 5000, 10000],
    reps: 5,
    clicks: 10,
    out: 'build-perf/perf-results.json',
    app: process.env.KASSA_PERF_APP, // production build: start-up and memory
    drivenApp: process.env.KASSA_BINARY, // automation build: page load, click, scroll
    bare: process.env.KASSA_PERF_BARE,
    certs: process.env.KASSA_CERT_DIR ?? 'build/certs',
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--short') opts.short = true;
    else if (a === '--loads-only') opts.loadsOnly = true;
    else if (a === '--traffic') opts.traffic = true;
    else if (a === '--ticks') opts.ticks = Number(value());
    else if (a === '--sizes') opts.sizes = value().split(',').map(Number);
    else if (a === '--reps') opts.reps = Number(value());
    else if (a === '--clicks') opts.clicks = Number(value());
    else if (a === '--out') opts.out = value();
    else if (a === '--app') opts.app = value();
    else if (a === '--driven-app') opts.drivenApp = value();
    else if (a === '--bare') opts.bare = value();
    else if (a === '--certs') opts.certs = value();
    else throw new Error(`unknown argument: ${a}`);
  }
  if (opts.short) {
    opts.sizes = [1000];
    opts.reps = 2;
    opts.clicks = 4;
  }
  if (opts.traffic) {
    if (!argv.includes('--sizes')) opts.sizes = [1000, 10000];
    if (!argv.includes('--out')) opts.out = 'build/perf-traffic.json';
  }
  // The traffic run sets the page's pauses against the bare window when it has one.
  for (const [name, value] of [
    ['--app', opts.traffic ? 'unused' : opts.app],
    ['--driven-app', opts.drivenApp],
    ['--bare', opts.traffic ? 'optional' : opts.bare],
  ]) {
    if (!value) throw new Error(`${name} (or its environment variable) is needed`);
  }
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set (run through tools/perf/run.sh)');
  return opts;
}

// Processes, memory, the fake back office and the stored session's folders: ./common.mjs.

// ---- Start-up and memory -----------------------------------------------------------------------

async function measureAppStart(backoffice, binary, home) {
  const since = backoffice.server.state.requests.length;
  const first = backoffice.nextRequest(isApi);
  const t0 = performance.now();
  const child = spawn(binary, [], { env: homeEnv(home), stdio: ['ignore', 'ignore', 'ignore'] });
  try {
    const t1 = await first;
    // Memory once the first sync is through and the tree holds still.
    const mine = (r) => backoffice.server.state.requests.indexOf(r) >= since;
    let syncFailed = null;
    try {
      await backoffice.answered((r) => isCatalogue(r) && mine(r), 30_000);
    } catch {
      syncFailed = 'no catalogue request was answered';
    }
    const failed = backoffice.server.state.requests.filter((r) => mine(r) && r.response?.status !== 200);
    if (failed.length > 0) syncFailed = failed.map((r) => `${r.path} ${r.response?.status}`).join(', ');
    if (syncFailed) {
      // The start-up time still holds; the memory of a failed sync does not count.
      log(`  the first sync failed (${syncFailed}); its memory figure is left out`);
      return { startMs: t1 - t0, pssKiB: null, ussKiB: null, syncFailed };
    }
    const memory = await settledMemory(child.pid);
    return { startMs: t1 - t0, pssKiB: memory.pss, ussKiB: memory.uss, pssByProcessKiB: memory.parts };
  } finally {
    await stopTree(child);
  }
}

// ---- The driven window (automation build under WebKitWebDriver) --------------------------------

// Installed on a freshly loaded document: the times (since navigation start) at which the frame
// that first shows the first screenful of cards (`screenful` of them, or all if fewer), and the
// one that first shows the complete grid, have been drawn. "late" marks a probe that came after
// the first screenful.
function installLoadProbe(count, oldOrigin, screenful) {
  if (performance.timeOrigin === oldOrigin || document.readyState === 'loading') return false;
  const w = window;
  if (w.__perfLoad) return true;
  const probe = { installedAt: performance.now(), late: false, firstDrawnAt: null, drawnAt: null };
  w.__perfLoad = probe;
  const cards = (least) => {
    const grid = document.querySelector('.products-grid');
    if (!grid) return false;
    return count === 0 ? grid.querySelector('.muted') !== null : grid.childElementCount >= least;
  };
  const painted = (field) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        probe[field] = performance.now();
      };
      channel.port2.postMessage(0);
    });
  const first = Math.min(count, screenful);
  let firstSeen = false;
  const check = () => {
    if (!firstSeen && cards(first)) {
      firstSeen = true;
      painted('firstDrawnAt');
    }
    if (firstSeen && cards(count)) {
      painted('drawnAt');
      return true;
    }
    return false;
  };
  if (check()) {
    probe.late = true;
    return true;
  }
  if (firstSeen) probe.late = true;
  const observer = new MutationObserver(() => {
    if (check()) observer.disconnect();
  });
  observer.observe(document.documentElement, { childList: true, subtree: true });
  return true;
}

async function measurePageLoad(browser, backoffice, n) {
  await syncDone(browser, backoffice);
  const oldOrigin = await browser.execute(() => performance.timeOrigin);
  await browser.execute(() => {
    setTimeout(() => location.reload(), 0);
  });
  await waitUntil(
    'the reloaded page',
    () => browser.execute(installLoadProbe, n, oldOrigin, FIRST_SCREENFUL),
    60_000,
    5,
  );
  let probe = null;
  await waitUntil('the grid after the reload', async () => {
    probe = await browser.execute(() => window.__perfLoad ?? null);
    return probe !== null && probe.drawnAt !== null && probe.firstDrawnAt !== null;
  });
  return { loadToFirstScreenMs: probe.firstDrawnAt, loadToGridMs: probe.drawnAt, late: probe.late };
}

// A probe for "input until the frame that shows its effect is drawn": from the last input event
// (click, key, text input) to the end of the first frame after a change under `selector`.
// Measures of other interactions (a keystroke in a search field) reuse it with their own selector.
// `frames` counts the display's frames that began after the input up to the one that drew its
// effect: 1 means the very next frame showed it.
function installFrameProbe(selector) {
  const w = window;
  if (w.__perfFrames) w.__perfFrames.observer.disconnect();
  const state = { results: [], pending: null, observer: null, frameTimes: [] };
  w.__perfFrames = state;
  const everyFrame = (ts) => {
    state.frameTimes.push(ts);
    if (state.frameTimes.length > 600) state.frameTimes.splice(0, 300);
    if (w.__perfFrames === state) requestAnimationFrame(everyFrame);
  };
  requestAnimationFrame(everyFrame);
  const onInput = (event) => {
    const now = performance.now();
    const stamp = event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now;
    state.pending = { start: stamp, type: event.type, changed: null };
  };
  for (const type of ['click', 'keydown', 'input']) window.addEventListener(type, onInput, true);
  state.observer = new MutationObserver((records) => {
    const p = state.pending;
    if (!p || p.changed !== null) return;
    const hit = records.some((r) => {
      const node = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
      return node !== null && node.closest(selector) !== null;
    });
    if (!hit) return;
    p.changed = performance.now();
    requestAnimationFrame((frame) => {
      const frames = new Set([...state.frameTimes.filter((t) => t > p.start && t < frame), frame]).size;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        state.results.push({
          type: p.type,
          toChangeMs: p.changed - p.start,
          toFrameMs: performance.now() - p.start,
          frames,
        });
        state.pending = null;
      };
      channel.port2.postMessage(0);
    });
  });
  state.observer.observe(document.body, { childList: true, subtree: true, characterData: true });
}

async function measureClicks(browser, clicks) {
  await browser.execute(installFrameProbe, '.cart-lines');
  const out = [];
  for (let k = 1; k <= clicks; k++) {
    // Pressed and let go as a hand does, 80 ms apart: the click comes with the release, once the
    // press has been handled and drawn.
    const card = await browser.$(`.products-grid > .product-card:nth-child(${k})`);
    await card.scrollIntoView({ block: 'nearest' });
    await browser.performActions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: card, x: 0, y: 0, duration: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pause', duration: 80 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
    await browser.releaseActions();
    await waitUntil(
      `the cart line of click ${k}`,
      async () => {
        const n = await browser.execute(() => window.__perfFrames.results.length);
        return n >= k;
      },
      30_000,
      10,
    );
  }
  const results = await browser.execute(() => window.__perfFrames.results);
  for (const r of results) out.push(r.toFrameMs);
  // Back to an empty cart for the next measure.
  await (await browser.$('button=Очистить')).click();
  return { ms: out, frames: results.map((r) => r.frames) };
}

// Type-to-find: a keystroke on the sales screen until the frame with the narrowed grid and the
// query is drawn. Typed at a person's pace (a faster run would be taken for a scanner's burst),
// then Backspace and Escape, which are measured too.
async function measureKeystrokes(browser, text) {
  await browser.execute(installFrameProbe, '.pos-layout');
  const keys = [...text, '\uE003', '\uE00C'];
  for (let k = 1; k <= keys.length; k++) {
    await browser.keys(keys[k - 1]);
    await waitUntil(
      'the narrowed grid',
      async () => (await browser.execute(() => window.__perfFrames.results.length)) >= k,
      30_000,
      10,
    );
    await sleep(150);
  }
  const results = await browser.execute(() => window.__perfFrames.results);
  return { ms: results.map((r) => r.toFrameMs), frames: results.map((r) => r.frames) };
}

// Scrolls the grid's panel by 120 px a frame from the top and records the frame intervals.
async function measureScroll(browser) {
  return browser.executeAsync((done) => {
    const panel = document.querySelector('.left-panel');
    if (!panel) {
      done([]);
      return;
    }
    panel.scrollTop = 0;
    const intervals = [];
    let last = null;
    let frames = 0;
    const started = performance.now();
    const step = (ts) => {
      if (last !== null) intervals.push(ts - last);
      last = ts;
      panel.scrollTop += 120;
      frames += 1;
      const more = frames < 180 && ts - started < 10_000;
      if (more && panel.scrollTop + panel.clientHeight < panel.scrollHeight) requestAnimationFrame(step);
      else {
        panel.scrollTop = 0;
        done(intervals);
      }
    };
    requestAnimationFrame(() => requestAnimationFrame(step));
  });
}

// ---- Figures ------------------------------------------------------------------------------------

function median(values) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (v.length === 0) return null;
  const mid = Math.floor(v.length / 2);
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

function quantile(values, q) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (v.length === 0) return null;
  return v[Math.min(v.length - 1, Math.floor(q * v.length))];
}

const fmt = (x, digits = 2) => (x === null || x === undefined ? '—' : x.toFixed(digits));

// ---- The run ------------------------------------------------------------------------------------

async function measureSize(backoffice, opts, n) {
  backoffice.setCatalogue(n);
  const home = mkdtempSync(join(tmpdir(), 'kassa-perf-'));
  const bareHome = mkdtempSync(join(tmpdir(), 'kassa-perf-bare-'));
  const snapshot = mkdtempSync(join(tmpdir(), 'kassa-perf-session-'));
  // `bareCpu`: the bare window drawing as the desk does, without the engine's GL compositing.
  const result = { products: n, app: [], bare: [], bareCpu: [] };
  try {
    // A stored session and the cached catalogue: sign in once in the automation build.
    const first = await startDriven(opts.drivenApp, home);
    try {
      await signIn(first.browser, n);
      // The first sync rotates the tokens: let it finish, so that the stored pair is the live one.
      await syncDone(first.browser, backoffice);
    } finally {
      await first.stop();
    }
    saveHome(home, snapshot);

    // Start-up and memory, the program and the bare window in turns.
    for (let r = 0; r < (opts.loadsOnly ? 0 : opts.reps); r++) {
      result.bare.push(await measureBareStart(opts.bare, bareHome));
      result.bareCpu.push(await measureBareStart(opts.bare, bareHome, ['--no-compositing']));
      restoreHome(backoffice, snapshot, home);
      result.app.push(await measureAppStart(backoffice, opts.app, home));
      log(
        `  ${n} products, run ${r + 1}: start ${fmt(result.app.at(-1).startMs, 0)} ms` +
          ` (bare ${fmt(result.bare.at(-1).startMs, 0)} ms), PSS ${result.app.at(-1).pssKiB === null ? '—' : fmt(result.app.at(-1).pssKiB / 1024, 0)} MiB` +
          ` (bare ${fmt(result.bare.at(-1).pssKiB / 1024, 0)} MiB)`,
      );
      log(
        `    bare without compositing: start ${fmt(result.bareCpu.at(-1).startMs, 0)} ms,` +
          ` PSS ${fmt(result.bareCpu.at(-1).pssKiB / 1024, 0)} MiB`,
      );
      const parts = (run) =>
        Object.entries(run.pssByProcessKiB ?? {})
          .map(([name, kib]) => `${name} ${fmt(kib / 1024, 0)}`)
          .join(', ');
      log(`    PSS by process (MiB): ${parts(result.app.at(-1))}; bare: ${parts(result.bare.at(-1))}`);
    }

    // In the window: page load, clicks, scrolling.
    if (n > 0) {
      restoreHome(backoffice, snapshot, home);
      const driven = await startDriven(opts.drivenApp, home);
      try {
        await waitUntil('the catalogue', () => gridComplete(driven.browser, n));
        await syncDone(driven.browser, backoffice);
        result.pageLoad = [];
        const loads = opts.loadsOnly ? opts.reps : Math.max(2, Math.min(opts.reps, 3));
        for (let r = 0; r < loads; r++) {
          result.pageLoad.push(await measurePageLoad(driven.browser, backoffice, n));
          log(
            `  ${n} products: page load to the first screenful ${fmt(result.pageLoad.at(-1).loadToFirstScreenMs, 0)} ms,` +
              ` to the whole grid ${fmt(result.pageLoad.at(-1).loadToGridMs, 0)} ms`,
          );
          await sleep(1000);
        }
        // The reloaded page's first sync re-orders the cards (the cache's order is by name): a click
        // pressed before and let go after that would land on another card, and click nothing.
        if (opts.loadsOnly) return summarise(result);
        await syncDone(driven.browser, backoffice);
        const clicks = await measureClicks(driven.browser, opts.clicks);
        result.clickMs = clicks.ms;
        result.clickFrames = clicks.frames;
        log(`  ${n} products: click to frame ${result.clickMs.map((x) => fmt(x, 1)).join(', ')} ms`);
        log(`    frames from the click to the one that drew it: ${result.clickFrames.join(', ')}`);
        const keys = await measureKeystrokes(driven.browser, opts.short ? 'сах' : 'сахар 1');
        result.keyMs = keys.ms;
        result.keyFrames = keys.frames;
        log(`  ${n} products: keystroke to frame ${result.keyMs.map((x) => fmt(x, 1)).join(', ')} ms`);
        log(`    frames from the key to the one that drew it: ${result.keyFrames.join(', ')}`);
        try {
          result.scrollFrameMs = await measureScroll(driven.browser);
        } catch (e) {
          log(`  ${n} products: no scrolling figure (${e instanceof Error ? e.message : String(e)})`);
        }
        await syncDone(driven.browser, backoffice);
      } finally {
        await driven.stop();
      }
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
    rmSync(bareHome, { recursive: true, force: true });
    rmSync(snapshot, { recursive: true, force: true });
  }
  return summarise(result);
}

function summarise(r) {
  const appStart = median(r.app.map((x) => x.startMs));
  const bareStart = median(r.bare.map((x) => x.startMs));
  const appPss = median(r.app.filter((x) => x.pssKiB !== null).map((x) => x.pssKiB));
  const barePss = median(r.bare.map((x) => x.pssKiB));
  const appUss = median(r.app.filter((x) => x.ussKiB !== null).map((x) => x.ussKiB));
  const bareUss = median(r.bare.map((x) => x.ussKiB));
  const bareCpuStart = median(r.bareCpu.map((x) => x.startMs));
  const bareCpuPss = median(r.bareCpu.map((x) => x.pssKiB));
  const frames = r.scrollFrameMs ?? [];
  return {
    products: r.products,
    startMs: appStart,
    bareStartMs: bareStart,
    startRatio: appStart / bareStart,
    pssMiB: appPss === null ? null : appPss / 1024,
    barePssMiB: barePss / 1024,
    pssRatio: appPss === null ? null : appPss / barePss,
    ussMiB: appUss === null ? null : appUss / 1024,
    bareUssMiB: bareUss === null ? null : bareUss / 1024,
    bareCpuStartMs: bareCpuStart,
    bareCpuPssMiB: bareCpuPss / 1024,
    startRatioCpu: appStart / bareCpuStart,
    pssRatioCpu: appPss === null ? null : appPss / bareCpuPss,
    clickMedianMs: r.clickMs ? median(r.clickMs) : null,
    clickMaxMs: r.clickMs ? Math.max(...r.clickMs) : null,
    clickInNextFrame: r.clickFrames ? r.clickFrames.filter((f) => f === 1).length : null,
    clicks: r.clickFrames ? r.clickFrames.length : null,
    keyMedianMs: r.keyMs ? median(r.keyMs) : null,
    keyInNextFrame: r.keyFrames ? r.keyFrames.filter((f) => f === 1).length : null,
    keys: r.keyFrames ? r.keyFrames.length : null,
    keyMaxMs: r.keyMs ? Math.max(...r.keyMs) : null,
    pageLoadMedianMs: r.pageLoad ? median(r.pageLoad.map((x) => x.loadToGridMs)) : null,
    firstScreenMedianMs: r.pageLoad ? median(r.pageLoad.map((x) => x.loadToFirstScreenMs)) : null,
    scroll: frames.length
      ? {
          frames: frames.length,
          medianMs: median(frames),
          p95Ms: quantile(frames, 0.95),
          maxMs: Math.max(...frames),
          longFrames: frames.filter((x) => x > 25).length,
        }
      : null,
    raw: r,
  };
}

function printTable(sizes) {
  log('');
  log(
    'products | start ms (bare) | ratio | PSS MiB (bare) | ratio | ratios to the bare window without compositing | click ms med/max | key ms med/max | load→first screenful, →grid ms | scroll med/p95 ms, long',
  );
  for (const s of sizes) {
    const scroll = s.scroll
      ? `${fmt(s.scroll.medianMs, 1)}/${fmt(s.scroll.p95Ms, 1)}, ${s.scroll.longFrames}/${s.scroll.frames}`
      : '—';
    log(
      `${String(s.products).padStart(8)} | ${fmt(s.startMs, 0)} (${fmt(s.bareStartMs, 0)}) | ${fmt(s.startRatio)} | ` +
        `${fmt(s.pssMiB, 0)} (${fmt(s.barePssMiB, 0)}) | ${fmt(s.pssRatio)} | ` +
        `${fmt(s.startRatioCpu)}, ${fmt(s.pssRatioCpu)} | ` +
        `${fmt(s.clickMedianMs, 1)}/${fmt(s.clickMaxMs, 1)} | ${fmt(s.keyMedianMs, 1)}/${fmt(s.keyMaxMs, 1)} | ` +
        `${fmt(s.firstScreenMedianMs, 0)}, ${fmt(s.pageLoadMedianMs, 0)} | ${scroll}`,
    );
  }
}

function writeResults(out, opts, loadAverage, sizes) {
  mkdirSync(dirname(out), { recursive: true });
  const run = {
    date: new Date().toISOString(),
    short: opts.short,
    reps: opts.reps,
    loadAverage,
    cpus: cpus().length,
    app: opts.app,
    drivenApp: opts.drivenApp,
    bare: opts.bare,
    sizes,
  };
  writeFileSync(out, JSON.stringify(run, null, 2) + '\n');
}

// ---- A day's traffic ----------------------------------------------------------------------------

// The back office's three kinds: without any saving, with compression only, with compression and
// validators (ETag, Last-Modified, 304); each closes a connection idle for 5 s (Node's default),
// so every tick opens one. The last kind once more with idle connections kept for a minute, as
// many servers keep them, so that one connection carries tick after tick.
const trafficModes = [
  { name: 'none', config: { compression: false, etag: false, lastModified: false }, keepAliveMs: 5000 },
  { name: 'compression', config: { compression: true, etag: false, lastModified: false }, keepAliveMs: 5000 },
  { name: 'validators', config: { compression: true, etag: true, lastModified: true }, keepAliveMs: 5000 },
  { name: 'validators-kept', config: { compression: true, etag: true, lastModified: true }, keepAliveMs: 60_000 },
];

// The bare window's longest frame in each of `spans` spans of 3 s, idle (see bare_window.cpp).
async function measureBareFrames(binary, args, spans) {
  const home = mkdtempSync(join(tmpdir(), 'kassa-perf-bare-frames-'));
  const child = spawn(binary, [...args, '--frames', String(spans)], {
    env: homeEnv(home),
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  try {
    return await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error('the bare window gave no frames')), 30_000 + spans * 4000);
      child.stdout.on('data', (chunk) => {
        text += chunk.toString();
        const line = /^frames (.*)$/m.exec(text);
        if (line) {
          clearTimeout(timer);
          resolve(line[1].split(',').map(Number));
        }
      });
      child.once('exit', (code) => reject(new Error(`the bare window exited with ${code}`)));
    });
  } finally {
    await stopTree(child);
    rmSync(home, { recursive: true, force: true });
  }
}
const ticksPerDay = 6171; // 12 hours of 7-second ticks

// Every frame's time in the page (performance.now() and its time origin), for the pause of a tick.
function installFrameLog() {
  const w = window;
  w.__perfFrameLog = { origin: performance.timeOrigin, frames: [] };
  const log = w.__perfFrameLog;
  const each = (ts) => {
    log.frames.push(ts);
    if (w.__perfFrameLog === log) requestAnimationFrame(each);
  };
  requestAnimationFrame(each);
}

// The longest interval between frames whose end lies in [from, to] (ms since the epoch).
function longestFrame(log, from, to) {
  let longest = 0;
  for (let i = 1; i < log.frames.length; i++) {
    const end = log.origin + log.frames[i];
    if (end >= from && end <= to) longest = Math.max(longest, log.frames[i] - log.frames[i - 1]);
  }
  return longest;
}

// Real ticks of the signed-in window at one catalogue size, in each mode: the bytes on the wire
// per tick (TCP payload both ways, TLS handshakes included, of every request of the tick: the
// token refresh and the catalogue) over `ticks` ticks, after two to settle; the catalogue answer's
// body as sent; and the page's longest frame from the tick's first request to 3 s after it, next
// to the longest frame of the quiet 3 s that follow (the same page's floor).
async function measureTraffic(backoffice, opts, n) {
  backoffice.setCatalogue(n);
  const home = mkdtempSync(join(tmpdir(), 'kassa-perf-traffic-'));
  const out = { products: n, modes: {} };
  if (opts.bare) {
    // The floor, just before the desk: the bare window drawing as the desk does (on the CPU) and
    // with the engine's default drawing.
    out.bareFrameMs = {
      sameDrawing: await measureBareFrames(opts.bare, ['--no-compositing'], opts.ticks),
      default: await measureBareFrames(opts.bare, [], opts.ticks),
    };
    log(
      `  bare window, longest frame of each 3 s: same drawing ${out.bareFrameMs.sameDrawing.join(', ')} ms;` +
        ` default ${out.bareFrameMs.default.join(', ')} ms`,
    );
  }
  const driven = await startDriven(opts.drivenApp, home);
  try {
    const { browser } = driven;
    await signIn(browser, n);
    await syncDone(browser, backoffice);
    const requests = backoffice.server.state.requests;
    const catalogues = () => requests.filter((r) => isCatalogue(r) && r.response);
    const untilCatalogues = async (count) =>
      waitUntil('the ticks', () => catalogues().length >= count, (count - catalogues().length + 2) * 10_000, 100);
    for (const mode of trafficModes) {
      Object.assign(backoffice.server.state.http, mode.config);
      backoffice.server.state.keepAliveMs = mode.keepAliveMs;
      await untilCatalogues(catalogues().length + 2);
      await browser.execute(installFrameLog);
      const firstIndex = requests.length;
      const before = backoffice.server.wireBytes();
      const startCount = catalogues().length;
      await untilCatalogues(startCount + opts.ticks);
      const after = backoffice.server.wireBytes();
      await sleep(6_000); // the quiet part after the last tick
      const frameLog = await browser.execute(() => window.__perfFrameLog);
      const measured = requests.slice(firstIndex);
      const ticks = measured.filter((r) => isCatalogue(r) && r.response).slice(0, opts.ticks);
      const refreshes = measured.filter((r) => r.path.startsWith('/api/pos/auth/refresh'));
      const pauses = [];
      const quiet = [];
      for (const t of ticks) {
        const start = Math.max(
          ...refreshes.map((r) => Date.parse(r.time)).filter((at) => at <= Date.parse(t.time)),
          Date.parse(t.time) - 2000,
        );
        pauses.push(longestFrame(frameLog, start, start + 3000));
        quiet.push(longestFrame(frameLog, start + 3000, start + 6000));
      }
      // The connections the measured ticks opened, and how many resumed a TLS session.
      const tickRequests = measured.filter((r) => r.id <= ticks.at(-1).id && r.path.startsWith('/api/pos/'));
      const firstOnConnection = new Map();
      for (const r of tickRequests) if (!firstOnConnection.has(r.connection)) firstOnConnection.set(r.connection, r);
      const earlier = new Set(requests.slice(0, firstIndex).map((r) => r.connection));
      const opened = [...firstOnConnection.values()].filter((r) => !earlier.has(r.connection));
      const bytes = (after.read + after.written - before.read - before.written) / opts.ticks;
      const pathBytes = (path) => ((after.byPath[path] ?? 0) - (before.byPath[path] ?? 0)) / opts.ticks;
      const m = {
        bytesPerTick: bytes,
        bytesPerDay: bytes * ticksPerDay,
        catalogueBytesPerTick: pathBytes('/api/pos/products'),
        refreshBytesPerTick: pathBytes('/api/pos/auth/refresh'),
        catalogueStatus: [...new Set(ticks.map((t) => t.response.status))],
        catalogueBodyBytes: median(ticks.map((t) => t.response.wireBytes ?? Buffer.byteLength(t.response.body ?? ''))),
        pauseMs: { median: median(pauses), max: Math.max(...pauses), all: pauses },
        quietMs: { median: median(quiet), max: Math.max(...quiet) },
        connectionsPerTick: opened.length / opts.ticks,
        resumedPerTick: opened.filter((r) => r.tlsResumed).length / opts.ticks,
      };
      out.modes[mode.name] = m;
      if (out.bareFrameMs) {
        m.pauseRatio = {
          sameDrawing: m.pauseMs.median / median(out.bareFrameMs.sameDrawing),
          default: m.pauseMs.median / median(out.bareFrameMs.default),
        };
      }
      log(
        `  ${n} products, ${mode.name}: ${fmt(bytes / 1024, 1)} KiB a tick (${fmt(m.bytesPerDay / 1024 ** 2, 1)} MiB a day; ` +
          `catalogue request ${fmt(m.catalogueBytesPerTick, 0)} B, token refresh ${fmt(m.refreshBytesPerTick, 0)} B), ` +
          `catalogue ${m.catalogueStatus.join('/')} body ${fmt(m.catalogueBodyBytes / 1024, 1)} KiB; ` +
          `longest frame in a tick ${fmt(m.pauseMs.median, 1)} ms median, ${fmt(m.pauseMs.max, 1)} max (quiet: ${fmt(m.quietMs.median, 1)} / ${fmt(m.quietMs.max, 1)})` +
          (m.pauseRatio
            ? `, ${fmt(m.pauseRatio.sameDrawing)} × the bare window's (same drawing), ${fmt(m.pauseRatio.default)} × (default)`
            : '') +
          `; connections opened a tick ${fmt(m.connectionsPerTick, 1)}, of them resumed ${fmt(m.resumedPerTick, 1)}`,
      );
    }
    const none = out.modes.none.bytesPerTick;
    for (const m of Object.values(out.modes)) {
      m.shareOfNone = m.bytesPerTick / none;
      m.catalogueShareOfNone = m.catalogueBytesPerTick / out.modes.none.catalogueBytesPerTick;
    }
  } finally {
    await driven.stop();
    rmSync(home, { recursive: true, force: true });
  }
  return out;
}

async function trafficMain(opts) {
  const backoffice = await startServer(opts.certs);
  const sizes = [];
  try {
    for (const n of opts.sizes) {
      log(`traffic at ${n} products`);
      sizes.push(await measureTraffic(backoffice, opts, n));
      mkdirSync(dirname(resolve(opts.out)), { recursive: true });
      writeFileSync(
        resolve(opts.out),
        JSON.stringify(
          { date: new Date().toISOString(), ticksPerDay, ticks: opts.ticks, loadAverage: loadavg(), sizes },
          null,
          2,
        ) + '\n',
      );
    }
  } finally {
    await backoffice.server.close();
  }
  log(`\nresults: ${resolve(opts.out)}`);
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (opts.traffic) return trafficMain(opts);
  // Other work on the machine shows in every figure: note how busy it was.
  const loadAverage = loadavg();
  const backoffice = await startServer(opts.certs);
  const sizes = [];
  const out = resolve(opts.out);
  try {
    for (const n of opts.sizes) {
      log(`catalogue of ${n} products`);
      sizes.push(await measureSize(backoffice, opts, n));
      // Written after every size, so that a failure later keeps what was measured.
      writeResults(out, opts, loadAverage, sizes);
    }
  } catch (e) {
    // What the back office saw, for the diagnosis.
    const seen = backoffice.server.state.requests.slice(-20);
    log(
      `last requests: ${seen.map((r) => `${r.method} ${r.path} ${r.response?.status ?? r.response?.fault ?? '-'}`).join('; ')}`,
    );
    throw e;
  } finally {
    await backoffice.server.close();
  }
  printTable(sizes);
  log(`\nresults: ${out}`);
}

main().then(
  () => process.exit(0),
  (err) => {
    process.stderr.write(`perf harness: ${err instanceof Error ? err.stack : String(err)}\n`);
    process.exit(1);
  },
);
