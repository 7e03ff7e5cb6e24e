// The additions of the top bar and the host in the real window: the queue text beside the
// network indicator, and the diagnostics log kassa.log, which must never hold a credential.
// Connectivity is switched for real, so the run lives in a private network namespace (see
// CMakeLists.txt), like the cashier's road.
import { readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { beforeAll, describe, expect, it } from 'vitest';

import { invoke, startApp, type Browser, type RunningApp } from './harness';
import {
  checkNamespace,
  control,
  inNamespace,
  plugIn,
  screenshot,
  signIn,
  text,
  unplug,
  useBackoffice,
  waitFor,
} from './support';

async function queueElement(browser: Browser): Promise<{ text: string; classes: string } | null> {
  return browser.execute(() => {
    const el = document.querySelector('.topbar .queue');
    return el ? { text: el.textContent ?? '', classes: el.className } : null;
  });
}
async function topbarClasses(browser: Browser): Promise<string[]> {
  return browser.execute(() => [...document.querySelectorAll('.topbar > *')].map((e) => e.className));
}
async function pay(browser: Browser, label: string) {
  await (await browser.$$('.product-card'))[0].click();
  await (await browser.$(`button=${label}`)).click();
  await waitFor(browser, 'the cart to empty', async () => (await browser.$$('.cart-line')).length === 0);
}
function filesUnder(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return filesUnder(path);
    return e.isFile() ? [path] : [];
  });
}

describe.skipIf(!inNamespace)('queue text and diagnostics log in the real window', () => {
  let app: RunningApp | undefined;
  beforeAll(checkNamespace);
  const backoffice = useBackoffice(async () => {
    await app?.stop();
    app = undefined;
  }, plugIn);

  it('counts the waiting sales, warns for an old or a failed one and goes when the queue empties', async () => {
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    await waitFor(browser, 'online', async () => (await text(browser, '.network')) === '🟢 Online');
    // Nothing waits: the top bar is as it always was.
    expect(await topbarClasses(browser)).toEqual(['company', 'network online', 'ghost']);

    unplug();
    await waitFor(browser, 'offline', async () => (await text(browser, '.network')) === '🔴 Offline');
    await pay(browser, 'Оплата наличными');
    await waitFor(browser, 'the queue text', async () => (await queueElement(browser))?.text === 'В очереди: 1');
    expect(await queueElement(browser)).toEqual({ text: 'В очереди: 1', classes: 'queue' });
    expect(await topbarClasses(browser)).toEqual(['company', 'network offline', 'queue', 'ghost']);
    await screenshot(browser, 'queue.png');

    // A sale recorded 30 hours ago: the text warns and tells its age.
    const old = {
      saleUuid: '0b7c0d52-3c1e-4d7a-9a55-6f3f0c1e2a01',
      timestamp: new Date(Date.now() - 30 * 3_600_000).toISOString(),
      userId: 'u-1',
      deviceId: 'dev',
      pointId: 'pt-001',
      paymentMethod: 'cash',
      total: 10,
      status: 'pending',
      lines: [{ productId: 'p1', name: 'Чай', unitPrice: 10, qty: 1 }],
    };
    expect((await invoke(browser, 'insert_pending_sale', { sale: old })).ok).toBe(true);
    await pay(browser, 'Оплата картой');
    await waitFor(browser, 'the warning', async () => (await queueElement(browser))?.classes === 'queue warning');
    expect(await queueElement(browser)).toEqual({ text: 'В очереди: 3, старейшей 30 ч', classes: 'queue warning' });
    await screenshot(browser, 'queue-warning.png');

    // Back online the next tick uploads everything and the text goes.
    plugIn();
    await waitFor(browser, 'the queue to empty', async () => (await queueElement(browser)) === null, 30_000);
    expect(await topbarClasses(browser)).toEqual(['company', 'network online', 'ghost']);

    // A sale the back office refuses five times is marked failed: the text warns at once.
    await control('POST', 'faults', { kind: 'status', status: 500, path: '/api/pos/sales', count: 5 });
    await pay(browser, 'Оплата наличными');
    await waitFor(
      browser,
      'the failed sale',
      async () => /^В очереди: 1, с ошибкой: 1, старейшей \d+ мин$/.test((await queueElement(browser))?.text ?? ''),
      40_000,
    );
    expect((await queueElement(browser))?.classes).toBe('queue warning');
    await waitFor(browser, 'the retry to empty the queue', async () => (await queueElement(browser)) === null, 30_000);
  }, 180_000);

  it('logs start-up, sign-in, uploads and sign-out, and no file the program wrote holds a credential', async () => {
    // The sign-in also sets a session cookie, which only the cookie jar may keep.
    await control('POST', 'config', { sessionCookie: true });
    app = await startApp();
    const { browser, home, dataDir } = app;
    await signIn(browser, 'kassir', 'demo123');
    await pay(browser, 'Оплата наличными');
    // A token that expires makes the next upload refresh it, so several token pairs are issued.
    await control('POST', 'expire-tokens');
    await pay(browser, 'Оплата картой');
    await waitFor(browser, 'both sales uploaded', async () => {
      const pending = await invoke(browser, 'get_pending_sales', { limit: 100 });
      return pending.ok && Array.isArray(pending.value) && pending.value.length === 0;
    });
    // And one tick's refresh of tokens and catalogue.
    const issued = backoffice().state.refreshTokens.size;
    await waitFor(browser, 'a refresh', async () => backoffice().state.refreshTokens.size > issued, 20_000);
    await (await browser.$('button=Выйти')).click();
    await waitFor(browser, 'the sign-in screen', async () => (await browser.$$('.login-card')).length === 1);
    await app.stop({ keepHome: true });
    app = undefined;

    try {
      const log = join(dataDir, 'kassa.log');
      expect(statSync(log).mode & 0o777).toBe(0o600);
      const lines = readFileSync(log, 'utf8').trimEnd().split('\n');
      for (const line of lines) expect(line).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO|WARN|ERROR) \S/);
      const body = lines.join('\n');
      expect(body).toMatch(/ INFO start-up: Zelvora Касса \d+\.\d+\.\d+, WebKit \d+\.\d+\.\d+/);
      expect(body).toContain(' INFO page: sign-in: kassir');
      expect(body).toMatch(/ INFO page: upload [0-9a-f-]{36} attempt 1: accepted/);
      expect(body).toMatch(/ WARN page: upload [0-9a-f-]{36} attempt 1: Error: API error 401: /);
      expect(body).toContain(' INFO page: sign-out: kassir');

      const secrets = [
        'demo123',
        ...backoffice().state.accessTokens.keys(),
        ...backoffice().state.refreshTokens.keys(),
      ];
      expect(secrets.length).toBeGreaterThan(5);
      const cookies: string[] = backoffice().state.cookiesIssued;
      expect(cookies).toHaveLength(1);
      const files = filesUnder(home);
      expect(files).toContain(log);
      const jar = join(dataDir, '.cookies');
      expect(readFileSync(jar, 'utf8')).toContain(cookies[0]);
      for (const file of files) {
        const bytes = readFileSync(file);
        for (const secret of file === jar ? secrets : [...secrets, ...cookies]) {
          expect(bytes.includes(Buffer.from(secret)), `${secret} in ${file}`).toBe(false);
        }
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
