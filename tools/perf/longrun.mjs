#!/usr/bin/env node
// The desk left on: the production build with a stored session and N cached products runs for a
// long while, as a shop's day runs, and the memory of its process tree is sampled. Run it through
// tools/perf/run.sh longrun, which gives it a private network namespace and a display.
//
// Per catalogue size N:
//   - a stored session: one sign-in in the automation build (WebKitWebDriver), whose folders the
//     production build then starts from;
//   - the bare web-view window's PSS, settled, for the ratio;
//   - the production build for --minutes, with the page's own 7-second tick against the fake back
//     office; a sale a minute, typed on the sales screen as a cashier does (its SKU, Enter, F9);
//     a catalogue change every few ticks (prices and a name); an offline spell now and then (the
//     default route taken away, then given back);
//   - the tree's PSS and USS, and the PSS of each process, every --sample seconds.
// The trend is the least-squares slope of PSS over the samples after the first --warmup minutes,
// in MiB an hour. The figures are printed and written as JSON; nothing fails on a figure.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  POINT_ID,
  homeEnv,
  isCatalogue,
  log,
  measureBareStart,
  signIn,
  startDriven,
  startServer,
  stopTree,
  syncDone,
  treeMemory,
} from './common.mjs';

function parseArgs(argv) {
  const opts = {
    short: false,
    sizes: [1000, 10000],
    minutes: 60,
    warmupMinutes: 10,
    sampleSeconds: 30,
    saleSeconds: 60,
    changeTicks: 3,
    offlineEveryMinutes: 15,
    offlineSeconds: 60,
    out: 'build-perf/longrun-results.json',
    app: process.env.KASSA_PERF_APP,
    drivenApp: process.env.KASSA_BINARY,
    bare: process.env.KASSA_PERF_BARE,
    certs: process.env.KASSA_CERT_DIR ?? 'build/certs',
  };
  const numbers = {
    '--minutes': 'minutes',
    '--warmup': 'warmupMinutes',
    '--sample': 'sampleSeconds',
    '--sale-every': 'saleSeconds',
    '--change-ticks': 'changeTicks',
    '--offline-every': 'offlineEveryMinutes',
    '--offline-for': 'offlineSeconds',
  };
  let short = false;
  const given = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--short') short = true;
    else if (a === '--sizes') given.sizes = value().split(',').map(Number);
    else if (a in numbers) given[numbers[a]] = Number(value());
    else if (a === '--out') given.out = value();
    else if (a === '--app') given.app = value();
    else if (a === '--driven-app') given.drivenApp = value();
    else if (a === '--bare') given.bare = value();
    else if (a === '--certs') given.certs = value();
    else throw new Error(`unknown argument: ${a}`);
  }
  if (short) {
    // A few minutes at 1,000 products: the CTest run. One offline spell in the middle.
    Object.assign(opts, {
      short: true,
      sizes: [1000],
      minutes: 4,
      warmupMinutes: 1,
      sampleSeconds: 15,
      offlineEveryMinutes: 2,
      offlineSeconds: 20,
    });
  }
  Object.assign(opts, given);
  for (const [name, value] of [
    ['--app', opts.app],
    ['--driven-app', opts.drivenApp],
    ['--bare', opts.bare],
  ]) {
    if (!value) throw new Error(`${name} (or its environment variable) is needed`);
  }
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set (run through tools/perf/run.sh longrun)');
  return opts;
}

// ---- Figures ------------------------------------------------------------------------------------

/** The least-squares slope of y over x (null with fewer than 3 points). */
function slope(points) {
  if (points.length < 3) return null;
  const n = points.length;
  const mx = points.reduce((s, p) => s + p.x, 0) / n;
  const my = points.reduce((s, p) => s + p.y, 0) / n;
  let sxy = 0;
  let sxx = 0;
  for (const p of points) {
    sxy += (p.x - mx) * (p.y - my);
    sxx += (p.x - mx) ** 2;
  }
  return sxx === 0 ? null : sxy / sxx;
}

const mib = (kib) => kib / 1024;
const fmt = (x, digits = 1) => (x === null || x === undefined ? '—' : x.toFixed(digits));

// The trend (MiB an hour) of `pick(sample)` (KiB) over the samples after the warm-up.
function trend(samples, warmupS, pick) {
  const points = samples.filter((s) => s.t >= warmupS).map((s) => ({ x: s.t / 3600, y: mib(pick(s)) }));
  return slope(points);
}

function summarise(run, opts) {
  const warmupS = opts.warmupMinutes * 60;
  const after = run.samples.filter((s) => s.t >= warmupS);
  const names = [...new Set(run.samples.flatMap((s) => Object.keys(s.parts)))];
  const byProcess = {};
  const ussByProcess = {};
  for (const name of names) {
    byProcess[name] = trend(run.samples, warmupS, (s) => s.parts[name] ?? 0);
    ussByProcess[name] = trend(run.samples, warmupS, (s) => s.ussParts[name] ?? 0);
  }
  const peak = after.length ? Math.max(...after.map((s) => s.pss)) : null;
  return {
    products: run.products,
    minutes: opts.minutes,
    warmupMinutes: opts.warmupMinutes,
    trendMiBPerHour: trend(run.samples, warmupS, (s) => s.pss),
    ussTrendMiBPerHour: trend(run.samples, warmupS, (s) => s.uss),
    trendByProcessMiBPerHour: byProcess,
    ussTrendByProcessMiBPerHour: ussByProcess,
    firstPssMiB: run.samples.length ? mib(run.samples[0].pss) : null,
    lastPssMiB: run.samples.length ? mib(run.samples.at(-1).pss) : null,
    peakPssMiB: peak === null ? null : mib(peak),
    barePssMiB: mib(run.barePssKiB),
    peakRatio: peak === null ? null : peak / run.barePssKiB,
    bareCpuPssMiB: mib(run.bareCpuPssKiB),
    peakRatioCpu: peak === null ? null : peak / run.bareCpuPssKiB,
    sales: run.sales,
    catalogueChanges: run.catalogueChanges,
    catalogueReads: run.catalogueReads,
    offlineSpells: run.offlineSpells,
    raw: run,
  };
}

// ---- What happens at the desk -------------------------------------------------------------------

function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', timeout: 30_000 }).trim();
}

// The program's window: the one whose _NET_WM_PID is the program's.
async function windowOf(pid) {
  for (let i = 0; i < 120; i++) {
    try {
      const ids = xdotool('search', '--onlyvisible', '--pid', String(pid)).split('\n').filter(Boolean);
      if (ids.length > 0) return ids[0];
    } catch {
      // not mapped yet (xdotool exits with 1 when nothing matches)
    }
    await sleep(500);
  }
  throw new Error('the program showed no window');
}

// A sale as a cashier makes it with the keyboard: type the product's SKU (at a person's pace),
// Enter puts the one match on the receipt, F9 pays in cash.
// The keys go through the X server's test extension (events sent to a window are ignored).
function makeSale(window, sku) {
  xdotool('windowfocus', window);
  xdotool('type', '--delay', '80', sku);
  xdotool('key', '--delay', '300', 'Return', 'F9');
}

// Prices up by one, and one product renamed: a new catalogue as the back office would send it.
function changedCatalogue(products, k) {
  return products.map((p, i) => {
    if (i % 97 !== k % 97) return p;
    return {
      ...p,
      price: Math.round((p.price + 1) * 100) / 100,
      name: i === k % products.length ? `${p.name}*` : p.name,
    };
  });
}

// The desk's own queue once it has stopped: how many sales it holds by status (a sale typed but
// not posted is late while it waits there, lost if it is not there at all); null if unreadable.
function queuedSales(home) {
  const file = join(home, 'data', 'kg.zelvora.pos', 'pos.sqlite');
  const script =
    'import json, sqlite3, sys\n' +
    'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)\n' +
    'print(json.dumps(dict(c.execute("SELECT status, count(*) FROM sales GROUP BY status").fetchall())))';
  try {
    return JSON.parse(execFileSync('python3', ['-c', script, file], { encoding: 'utf8' }));
  } catch (e) {
    log(`  the desk's queue could not be read: ${e instanceof Error ? e.message : String(e)}`);
    return null;
  }
}

function setRoute(online) {
  const ip = process.env.KASSA_PERF_IP ?? 'ip';
  const args = online ? ['route', 'add', 'default', 'via', '10.200.0.2', 'dev', 'veth0'] : ['route', 'del', 'default'];
  execFileSync(ip, args, { stdio: 'ignore' });
}

// ---- The run ------------------------------------------------------------------------------------

async function storedSession(backoffice, opts, n, home) {
  const first = await startDriven(opts.drivenApp, home);
  try {
    await signIn(first.browser, n);
    // The first sync rotates the tokens: let it finish, so that the stored pair is the live one.
    await syncDone(first.browser, backoffice);
  } finally {
    await first.stop();
  }
}

async function runSize(backoffice, opts, n, random) {
  backoffice.setCatalogue(n);
  const state = backoffice.server.state;
  const home = mkdtempSync(join(tmpdir(), 'kassa-longrun-'));
  const bareHome = mkdtempSync(join(tmpdir(), 'kassa-longrun-bare-'));
  const run = {
    products: n,
    samples: [],
    sales: { typed: 0, posted: 0, queued: null },
    catalogueChanges: 0,
    catalogueReads: 0,
    offlineSpells: 0,
    barePssKiB: 0,
    bareCpuPssKiB: 0,
  };
  try {
    await storedSession(backoffice, opts, n, home);
    // The bare window as it starts (the engine's default drawing) and drawing as the desk does,
    // without the engine's GL compositing: the median of three starts each (one in the short run).
    const bare = [];
    const bareCpu = [];
    for (let r = 0; r < (opts.short ? 1 : 3); r++) {
      bare.push((await measureBareStart(opts.bare, bareHome)).pssKiB);
      bareCpu.push((await measureBareStart(opts.bare, bareHome, ['--no-compositing'])).pssKiB);
    }
    const median = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)];
    run.barePssKiB = median(bare);
    run.bareCpuPssKiB = median(bareCpu);
    log(
      `  bare window: PSS ${bare.map((k) => fmt(mib(k), 0)).join(', ')} MiB;` +
        ` without compositing ${bareCpu.map((k) => fmt(mib(k), 0)).join(', ')} MiB`,
    );

    const since = state.requests.length;
    const postedBefore = () =>
      state.requests
        .slice(since)
        .filter(
          (r) =>
            r.method === 'POST' && r.path.endsWith('/sales') && r.response?.status >= 200 && r.response?.status < 300,
        );
    const child = spawn(opts.app, [], { env: homeEnv(home), stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
      stderr = (stderr + chunk.toString()).slice(-4000);
    });
    try {
      await backoffice.answered((r) => isCatalogue(r) && state.requests.indexOf(r) >= since, 120_000);
      const window = await windowOf(child.pid);
      const t0 = Date.now();
      const end = t0 + opts.minutes * 60_000;
      let nextSample = t0;
      let nextSale = t0 + opts.saleSeconds * 1000;
      let nextOffline = t0 + opts.offlineEveryMinutes * 60_000;
      let onlineAgain = null;
      let readsAtChange = 0;
      const catalogueReads = () =>
        state.requests.slice(since).filter((r) => isCatalogue(r) && [200, 304].includes(r.response?.status)).length;
      while (Date.now() < end) {
        if (child.exitCode !== null) throw new Error(`the program exited with ${child.exitCode}: ${stderr}`);
        const now = Date.now();
        if (now >= nextSample) {
          const m = treeMemory(child.pid);
          const t = (now - t0) / 1000;
          run.samples.push({ t, pss: m.pss, uss: m.uss, parts: m.parts, ussParts: m.ussParts, load: loadavg()[0] });
          const parts = Object.entries(m.parts)
            .map(([name, kib]) => `${name} ${fmt(mib(kib), 0)}`)
            .join(', ');
          log(
            `  ${n} products, ${fmt(t / 60, 1)} min: PSS ${fmt(mib(m.pss), 0)} MiB (${parts})${onlineAgain ? ', offline' : ''}`,
          );
          nextSample += opts.sampleSeconds * 1000;
        }
        // A catalogue change once the page has read the current one a few times (a 304, the
        // catalogue unchanged since the page's copy, counts as a read).
        const reads = catalogueReads();
        if (reads - readsAtChange >= opts.changeTicks) {
          readsAtChange = reads;
          run.catalogueChanges += 1;
          state.catalogues.set(POINT_ID, changedCatalogue(state.catalogues.get(POINT_ID), run.catalogueChanges));
        }
        if (onlineAgain === null && now >= nextOffline) {
          setRoute(false);
          run.offlineSpells += 1;
          onlineAgain = now + opts.offlineSeconds * 1000;
          nextOffline += opts.offlineEveryMinutes * 60_000;
        } else if (onlineAgain !== null && now >= onlineAgain) {
          setRoute(true);
          onlineAgain = null;
        }
        if (now >= nextSale) {
          const sku = `SKU-${100000 + Math.floor(random() * Math.min(n, 1000))}`;
          try {
            makeSale(window, sku);
            run.sales.typed += 1;
          } catch (e) {
            log(`  the sale could not be typed: ${e instanceof Error ? e.message : String(e)}`);
          }
          nextSale += opts.saleSeconds * 1000;
        }
        await sleep(250);
      }
      if (onlineAgain !== null) setRoute(true);
      // The sales of the last minute get the next tick to go up.
      await sleep(10_000);
      run.sales.posted = postedBefore().length;
      run.catalogueReads = catalogueReads();
    } finally {
      await stopTree(child);
    }
    run.sales.queued = queuedSales(home);
  } finally {
    rmSync(home, { recursive: true, force: true });
    rmSync(bareHome, { recursive: true, force: true });
  }
  return summarise(run, opts);
}

function printSummary(s) {
  const byProcess = Object.entries(s.trendByProcessMiBPerHour)
    .map(([name, v]) => `${name} ${fmt(v)} (USS ${fmt(s.ussTrendByProcessMiBPerHour[name])})`)
    .join(', ');
  log(
    `${s.products} products, ${s.minutes} min: trend after ${s.warmupMinutes} min ${fmt(s.trendMiBPerHour)} MiB/h` +
      ` (USS ${fmt(s.ussTrendMiBPerHour)}; by process: ${byProcess});` +
      ` PSS ${fmt(s.firstPssMiB, 0)} → ${fmt(s.lastPssMiB, 0)} MiB, peak ${fmt(s.peakPssMiB, 0)} MiB` +
      ` = ${fmt(s.peakRatio, 2)} × the bare window's ${fmt(s.barePssMiB, 0)} MiB` +
      ` (${fmt(s.peakRatioCpu, 2)} × its ${fmt(s.bareCpuPssMiB, 0)} MiB without compositing);` +
      ` sales typed ${s.sales.typed}, posted ${s.sales.posted}, in the desk's queue ${JSON.stringify(s.sales.queued)};` +
      ` catalogue reads ${s.catalogueReads},` +
      ` changes ${s.catalogueChanges}; offline spells ${s.offlineSpells}`,
  );
}

// The options written with the results.
const recordedOptions = [
  'short',
  'minutes',
  'warmupMinutes',
  'sampleSeconds',
  'saleSeconds',
  'changeTicks',
  'offlineEveryMinutes',
  'offlineSeconds',
  'app',
];

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const loadAverage = loadavg();
  const backoffice = await startServer(opts.certs);
  // The sales' products: the same sequence every run.
  let seed = 28;
  const random = () => {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    return seed / 2 ** 32;
  };
  const out = resolve(opts.out);
  const sizes = [];
  try {
    for (const n of opts.sizes) {
      log(`catalogue of ${n} products, ${opts.minutes} minutes`);
      sizes.push(await runSize(backoffice, opts, n, random));
      printSummary(sizes.at(-1));
      mkdirSync(dirname(out), { recursive: true });
      writeFileSync(
        out,
        JSON.stringify(
          {
            date: new Date().toISOString(),
            loadAverage,
            cpus: cpus().length,
            options: Object.fromEntries(recordedOptions.map((name) => [name, opts[name]])),
            sizes,
          },
          null,
          2,
        ) + '\n',
      );
    }
  } finally {
    await backoffice.server.close();
  }
  log('');
  for (const s of sizes) printSummary(s);
  log(`\nresults: ${out}`);
}

main().then(
  () => process.exit(0),
  (err) => {
    process.stderr.write(`long run: ${err instanceof Error ? err.stack : String(err)}\n`);
    process.exit(1);
  },
);
