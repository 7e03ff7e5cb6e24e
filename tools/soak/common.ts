// What both campaigns share: the seeded random source, driving the real window through a
// checkout, reading the program's files as a crash left them, and the report.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { mulberry32 } from '../backoffice/server.mjs';
import type { Browser } from '../../tests/e2e/harness';
import { control, count, waitFor } from '../../tests/e2e/support';

export interface StoredSale {
  idempotencyKey: string;
  posts: number;
  sale: { saleUuid?: string };
}

export interface LocalRow {
  sale_uuid: string;
  status: string;
  error_reason: string | null;
}

export function envNumber(name: string, fallback: number): number {
  const text = process.env[name];
  if (text === undefined || text === '') return fallback;
  const n = Number(text);
  if (!Number.isFinite(n)) throw new Error(`${name} must be a number, got ${text}`);
  return n;
}

// The same generator the fake back office uses, so a run is repeatable from its seed.
export const seededRandom: (seed: number) => () => number = mulberry32;

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export const serverSales = () => control<StoredSale[]>('GET', 'sales');

// The sales table as it is on disk (the sqlite3 program, so nothing of ours sits in between).
export function localSales(dataDir: string): LocalRow[] {
  const file = join(dataDir, 'pos.sqlite');
  if (!existsSync(file)) return [];
  const out = execFileSync(
    'sqlite3',
    ['-json', '-cmd', '.timeout 5000', file, 'SELECT sale_uuid, status, error_reason FROM sales ORDER BY id'],
    { encoding: 'utf8' },
  );
  return out.trim() === '' ? [] : (JSON.parse(out) as LocalRow[]);
}

export function integrityCheck(dataDir: string): string {
  const file = join(dataDir, 'pos.sqlite');
  if (!existsSync(file)) return 'missing';
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', file, 'PRAGMA integrity_check'], {
    encoding: 'utf8',
  }).trim();
}

// The store file parses as one JSON object (a missing file is reported as such).
export function secureStoreReads(dataDir: string): 'ok' | 'missing' | string {
  const file = join(dataDir, '.secure.dat');
  if (!existsSync(file)) return 'missing';
  try {
    const value: unknown = JSON.parse(readFileSync(file, 'utf8'));
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? 'ok' : 'not an object';
  } catch (e) {
    return `not JSON: ${e instanceof Error ? e.message : String(e)}`;
  }
}

// Whether the store file holds a session (sealed: what it holds is not read here).
export function storedSession(dataDir: string): boolean {
  try {
    const value = JSON.parse(readFileSync(join(dataDir, '.secure.dat'), 'utf8')) as Record<string, unknown>;
    return value['auth.session'] !== undefined && value['auth.session'] !== null;
  } catch {
    return false;
  }
}

export type Screen = 'sign-in' | 'sales';

// Which screen the program settled on after a start.
export async function settledScreen(browser: Browser, timeout = 45_000): Promise<Screen> {
  let screen: Screen | undefined;
  await waitFor(
    browser,
    'the sign-in or the sales screen',
    async () => {
      const found = await browser.execute(() =>
        document.querySelector('.login-card') ? 'sign-in' : document.querySelector('.pos-layout') ? 'sales' : '',
      );
      if (found === 'sign-in' || found === 'sales') screen = found;
      return screen !== undefined;
    },
    timeout,
  );
  return screen!;
}

// Signs in on the sign-in screen; a refused attempt (a fault on the way) is tried again.
export async function signInAgain(browser: Browser, login: string, password: string, timeout = 60_000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if ((await count(browser, '.pos-layout')) === 1) return;
    await (await browser.$('input[placeholder="Логин"]')).setValue(login);
    await (await browser.$('input[placeholder="Пароль"]')).setValue(password);
    await (await browser.$('button=Войти')).click();
    try {
      await waitFor(browser, 'the sales screen', async () => (await count(browser, '.pos-layout')) === 1, 10_000);
      return;
    } catch {
      // try again
    }
  }
  throw new Error('could not sign in');
}

export const cartLineCount = (browser: Browser) => count(browser, '.cart-line');

// Puts 1..3 cards on the receipt (clicks in the page: the real handlers, without the driver's
// per-element round trips) and waits for the receipt to show them.
export async function fillCart(browser: Browser, random: () => number): Promise<void> {
  const picks = Array.from({ length: 1 + Math.floor(random() * 3) }, () => Math.floor(random() * 1000));
  const clicked = await browser.execute((indices: number[]) => {
    const cards = document.querySelectorAll<HTMLButtonElement>('.product-card');
    if (cards.length === 0) return false;
    for (const i of indices) cards[i % cards.length].click();
    return true;
  }, picks);
  if (!clicked) throw new Error('no product cards on the screen');
  await waitFor(browser, 'the receipt to fill', async () => (await cartLineCount(browser)) > 0, 10_000);
}

// Presses one of the two payment buttons; does not wait.
export async function pressPay(browser: Browser, random: () => number): Promise<void> {
  const label = random() < 0.5 ? 'Оплата наличными' : 'Оплата картой';
  const pressed = await browser.execute((text: string) => {
    const button = [...document.querySelectorAll<HTMLButtonElement>('button')].find(
      (b) => b.textContent?.trim() === text,
    );
    button?.click();
    return button !== undefined;
  }, label);
  if (!pressed) throw new Error(`no "${label}" button`);
}

export async function waitForClearedReceipt(browser: Browser, timeout = 15_000): Promise<void> {
  await waitFor(browser, 'the receipt to clear', async () => (await cartLineCount(browser)) === 0, timeout);
}

export function writeReport(name: string, report: unknown): void {
  const text = JSON.stringify(report, null, 2);
  process.stdout.write(`\n${name}: ${text}\n`);
  const file = process.env.SOAK_REPORT;
  if (file) {
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, text + '\n');
  }
}
