// Helpers shared by the end-to-end files that run against the fake back office on port 47443.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import https from 'node:https';
import { join } from 'node:path';

import { afterAll, afterEach, beforeAll, beforeEach, inject } from 'vitest';

import { startBackoffice, type RunningBackoffice } from '../../tools/backoffice/server.mjs';
import type { Browser, RunningApp } from './harness';

export const certDir = process.env.KASSA_CERT_DIR ?? 'build/certs';

// When set, the runs also save screenshots of the states they reach (for the docs).
const screenshotDir = process.env.KASSA_SCREENSHOT_DIR;

/** Saves the window as `name` in KASSA_SCREENSHOT_DIR, when that is set. */
export async function screenshot(browser: Browser, name: string) {
  if (!screenshotDir) return;
  mkdirSync(screenshotDir, { recursive: true });
  await browser.saveScreenshot(join(screenshotDir, name));
}

// One request to the fake back office, trusting the test CA; the answer's status and JSON body.
export function backofficeCall<T>(method: string, path: string, body?: unknown): Promise<{ status: number; json: T }> {
  const payload = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
  return new Promise((resolve, reject) => {
    const req = https.request(
      {
        host: '127.0.0.1',
        servername: 'localhost',
        port: 47443,
        method,
        path,
        agent: false,
        ca: readFileSync(join(certDir, 'ca.pem')),
        headers: payload ? { 'content-type': 'application/json', 'content-length': payload.length } : {},
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString();
          resolve({ status: res.statusCode ?? 0, json: (text ? JSON.parse(text) : null) as T });
        });
      },
    );
    req.on('error', reject);
    req.end(payload);
  });
}

/** A request as the back office's control API lists it (GET /__control/requests). */
export interface RecordedRequest {
  id: number;
  method: string;
  path: string;
  headers: Record<string, string>;
  bodyText: string;
  response: { status?: number; body?: string; fault?: string } | null;
}

// A call to the back office's control API (/__control/<what>): its JSON answer.
export async function control<T>(method: string, what: string, body?: unknown): Promise<T> {
  return (await backofficeCall<T>(method, `/__control/${what}`, body)).json;
}

// A scanner: the code's keys (digits), then Enter, into the program's window. The keys go out
// back to back (no --delay): X stamps each with the server's time, and a pause of xdotool's own
// between keys would, on a loaded machine, let the scheduler stretch a gap past a scanner's.
export function scan(app: RunningApp, code: string) {
  const env = { ...process.env, DISPLAY: process.env.DISPLAY ?? inject('display') };
  const windows = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(app.programPid())], {
    env,
  });
  const window = windows.toString().trim().split('\n')[0];
  // Digits are their own key names.
  execFileSync('xdotool', ['windowfocus', '--sync', window, 'key', '--delay', '0', ...code, 'Return'], { env });
}

// The receipt's lines, each as the texts of its cells.
export async function cartLines(browser: Browser): Promise<string[][]> {
  return browser.execute(() =>
    [...document.querySelectorAll('.cart-line')].map((l) => [...l.children].map((s) => s.textContent ?? '')),
  );
}

// A person: one key at a time, with a pause a person makes.
export async function typeSlowly(browser: Browser, text: string) {
  for (const ch of text) {
    await browser.keys(ch);
    await browser.pause(120);
  }
}

export async function waitFor(browser: Browser, what: string, check: () => Promise<boolean>, timeout = 30_000) {
  await browser.waitUntil(check, { timeout, interval: 100, timeoutMsg: `timed out waiting for ${what}` });
}

export function count(browser: Browser, selector: string): Promise<number> {
  return browser.execute((sel: string) => document.querySelectorAll(sel).length, selector);
}

// Types `value` into a field of the page. WebDriver's clear empties the field without an input
// event, so a render of the page between the clear and the typing puts the old text back in front
// of the new (the sign-in screen keeps the last login): type again until the field holds exactly
// `value`.
export async function fillIn(browser: Browser, selector: string, value: string) {
  const field = await browser.$(selector);
  for (let attempt = 0; attempt < 5; attempt++) {
    await field.setValue(value);
    if ((await field.getValue()) === value) return;
  }
  throw new Error(
    `${selector} does not take ${JSON.stringify(value)}: it holds ${JSON.stringify(await field.getValue())}`,
  );
}

// Signs in through the real sign-in screen and waits for the catalogue.
export async function signIn(browser: Browser, login: string, password: string) {
  await waitFor(browser, 'the sign-in screen', async () => (await count(browser, '.login-card')) === 1);
  await fillIn(browser, 'input[placeholder="Логин"]', login);
  await fillIn(browser, 'input[placeholder="Пароль"]', password);
  await (await browser.$('button=Войти')).click();
  await waitFor(browser, 'the catalogue', async () => (await count(browser, '.product-card')) > 0);
}

// Signs in as the cashier on a catalogue of `size` products and waits until the grid holds every
// card and every card in and near sight its photo: those in sight come with the cards, those just
// beyond them a few tasks later, and then the grid stays as it is.
export async function signInToCatalogue(browser: Browser, size: number) {
  await signIn(browser, 'kassir', 'demo123');
  await waitFor(browser, 'the whole catalogue', async () => (await count(browser, '.product-card')) === size, 120_000);
  let photos = -1;
  await waitFor(browser, 'the photos in and near sight', async () => {
    const now = await browser.execute(() => {
      const cards = [...document.querySelectorAll<HTMLElement>('.product-card')];
      const inSight = cards.filter((card) => card.offsetParent !== null);
      return inSight.every((card) => card.querySelector('img')!.hasAttribute('src'))
        ? cards.filter((card) => card.querySelector('img')!.hasAttribute('src')).length
        : -1;
    });
    const settled = now > 0 && now === photos;
    photos = now;
    return settled;
  });
}

// Clicks the `index`th element matching `selector` as a person would. A list drawn again between
// finding the element and clicking it (the catalogue shown after a sign-in) leaves a stale
// element: it is then found again.
export async function clickNth(browser: Browser, selector: string, index: number) {
  for (let attempt = 1; ; attempt++) {
    try {
      await (await browser.$$(selector))[index].click();
      return;
    } catch (e) {
      if (attempt >= 5 || !String(e).includes('stale element')) throw e;
    }
  }
}

export async function text(browser: Browser, selector: string): Promise<string> {
  return browser.execute((s: string) => document.querySelector(s)?.textContent ?? '', selector);
}

/**
 * The frame of a describe block that runs against the fake back office: it starts once for the
 * block and is reset before each test (after `beforeEachTest`), and `stopApp` ends each test's
 * program. Returns the running back office, once started.
 */
export function useBackoffice(stopApp: () => Promise<void>, beforeEachTest = () => {}): () => RunningBackoffice {
  let backoffice: RunningBackoffice | undefined;
  beforeAll(async () => {
    backoffice = await startBackoffice({ port: 47443, certDir });
  });
  afterAll(async () => {
    await backoffice?.close();
  });
  beforeEach(async () => {
    beforeEachTest();
    await control('POST', 'reset');
  });
  afterEach(stopApp);
  return () => {
    if (backoffice === undefined) throw new Error('the back office has not started');
    return backoffice;
  };
}

// The network as the page sees it, in the files run inside their own namespace (KASSA_E2E_NETNS):
// the veth pair that carries the default route goes down and comes back.
export const inNamespace = process.env.KASSA_E2E_NETNS === '1';
function ip(...args: string[]) {
  execFileSync('ip', args, { stdio: 'inherit' });
}
export function unplug() {
  ip('link', 'set', 'veth0', 'down');
}
export function plugIn() {
  ip('link', 'set', 'veth0', 'up');
  ip('route', 'replace', 'default', 'via', '10.200.0.2', 'dev', 'veth0');
}
/** Fails loudly when the run is not inside its private namespace with the veth pair. */
export function checkNamespace() {
  execFileSync('ip', ['link', 'show', 'veth0'], { stdio: 'ignore' });
}
