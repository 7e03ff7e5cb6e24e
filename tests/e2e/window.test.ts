// The window, its own-origin serving and the bridge, driven in the real program.
import { existsSync } from 'node:fs';
import { join } from 'node:path';

import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { APP_ORIGIN, invoke, startApp, type Browser, type RunningApp } from './harness';

let app: RunningApp;
let browser: Browser;

beforeAll(async () => {
  app = await startApp();
  browser = app.browser;
});

afterAll(async () => {
  await app?.stop();
});

interface Fetched {
  status: number;
  contentType: string | null;
  allowOrigin: string | null;
  csp: string | null;
  body: string;
}

// Fetches a path of the program's own origin from inside the page.
async function fetchFromPage(path: string): Promise<Fetched> {
  const text = await browser.executeAsync((p: string, done: (r: string) => void) => {
    fetch(p).then(
      async (r) =>
        done(
          JSON.stringify({
            status: r.status,
            contentType: r.headers.get('content-type'),
            allowOrigin: r.headers.get('access-control-allow-origin'),
            csp: r.headers.get('content-security-policy'),
            body: await r.text(),
          }),
        ),
      (e: unknown) => done(JSON.stringify(String(e))),
    );
  }, path);
  return JSON.parse(text) as Fetched;
}

describe('the window', () => {
  test('shows the embedded interface at 1440 x 900 and can be made smaller', async () => {
    expect(await browser.getUrl()).toMatch(/^zelvora:\/\/localhost\//);
    expect(await browser.getTitle()).toBe('Zelvora Касса');
    const inner = await browser.execute(() => [window.innerWidth, window.innerHeight]);
    expect(inner).toEqual([1440, 900]);

    await browser.setWindowSize(640, 480);
    await browser.waitUntil(async () => (await browser.execute(() => window.innerWidth)) === 640, {
      timeout: 5000,
      timeoutMsg: 'the window did not shrink below its initial size',
    });
    expect(await browser.execute(() => window.innerHeight)).toBe(480);
  });

  test('loads the module script and the style sheet from the asset table', async () => {
    const page = await browser.execute(() => {
      const scripts = Array.from(document.scripts).map((s) => ({ src: s.src, type: s.type }));
      const sheets = Array.from(document.styleSheets).map((s) => ({
        href: s.href,
        rules: s.cssRules.length,
      }));
      const root = document.getElementById('root');
      return { scripts, sheets, rendered: root !== null && root.childElementCount > 0 };
    });
    expect(page.scripts).toEqual([
      { src: expect.stringMatching(/^zelvora:\/\/localhost\/assets\/index-[\w-]+\.js$/), type: 'module' },
    ]);
    expect(page.sheets).toEqual([
      { href: expect.stringMatching(/^zelvora:\/\/localhost\/assets\/index-[\w-]+\.css$/), rules: expect.any(Number) },
    ]);
    expect(page.sheets[0].rules).toBeGreaterThan(0);
    expect(page.rendered).toBe(true);
  });

  test('the page is a secure context with what the interface relies on', async () => {
    const env = await browser.execute(() => ({
      secure: window.isSecureContext,
      uuid: typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : null,
      online: typeof navigator.onLine,
      origin: location.origin,
    }));
    expect(env).toEqual({
      secure: true,
      uuid: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/),
      online: 'boolean',
      origin: APP_ORIGIN,
    });
  });

  test('serves the script and the style sheet with their own content types', async () => {
    const paths = await browser.execute(() => [
      new URL(document.scripts[0].src).pathname,
      new URL((document.styleSheets[0] as CSSStyleSheet).href ?? '').pathname,
    ]);
    const [script, sheet] = await Promise.all(paths.map((p) => fetchFromPage(p)));
    expect([script.status, script.contentType, script.allowOrigin]).toEqual([200, 'text/javascript', APP_ORIGIN]);
    expect([sheet.status, sheet.contentType, sheet.allowOrigin]).toEqual([200, 'text/css', APP_ORIGIN]);
    expect(script.body.length).toBeGreaterThan(1000);
  });

  test.each([
    ['/', 'the root'],
    ['/index.html', 'the document itself'],
    ['/sales', 'a path that is not in the table'],
    ['/assets/missing.js?x=1#y', 'a missing asset with query and fragment'],
  ])('%s (%s) is answered with the document', async (path) => {
    const r = await fetchFromPage(path);
    expect(r.status).toBe(200);
    expect(r.contentType).toBe('text/html');
    expect(r.allowOrigin).toBe(APP_ORIGIN);
    expect(r.csp).toBeNull();
    expect(r.body).toContain('<div id="root"></div>');
  });
});

test('the program scheme serves its own host only', async () => {
  const answer = (await fetchFromPage('zelvora://elsewhere/index.html')) as unknown;
  expect(typeof answer).toBe('string');
  expect(answer).toMatch(/error/i);
});

describe('the bridge', () => {
  test('init_db creates pos.sqlite in the data folder of the run', async () => {
    // The interface itself runs init_db when it starts; a second run finds the file in place.
    expect(await invoke(browser, 'init_db')).toEqual({ ok: true, value: null });
    expect(existsSync(join(app.home, 'data', 'kg.zelvora.pos', 'pos.sqlite'))).toBe(true);
  });

  test('a command failure rejects with its message string', async () => {
    expect(await invoke(browser, 'mark_sale_failed', { saleUuid: 'x' })).toEqual({
      ok: false,
      value:
        'invalid args `reason` for command `mark_sale_failed`: command mark_sale_failed missing required key reason',
    });
  });

  test.each([
    ['Init_db', 'Command Init_db not found'],
    ['no_such_command', 'Command no_such_command not found'],
    ['', 'Command  not found'],
    ['window|set_title', 'Command window|set_title not allowed by ACL'],
    ['window|set_size', 'Command window|set_size not allowed by ACL'],
    ['store|no_such_operation', 'Command store|no_such_operation not allowed by ACL'],
  ])('%s is rejected with "%s"', async (name, message) => {
    expect(await invoke(browser, name, { title: 'x' })).toEqual({ ok: false, value: message });
  });

  test('a granted facility operation reaches its facility', async () => {
    const loaded = await invoke(browser, 'store|load', { path: '.e2e-probe.dat' });
    expect(loaded.ok).toBe(true);
    expect(typeof loaded.value).toBe('number');
    const rid = loaded.value as number;
    expect(await invoke(browser, 'store|set', { rid, key: 'k', value: { n: 1 } })).toEqual({ ok: true, value: null });
    expect(await invoke(browser, 'store|get', { rid, key: 'k' })).toEqual({ ok: true, value: [{ n: 1 }, true] });
  });

  test('the page itself has no direct handle on the host', async () => {
    const reach = await browser.execute(() => {
      const w = window as unknown as { webkit?: { messageHandlers?: Record<string, unknown> } };
      return typeof w.webkit?.messageHandlers?.kassa;
    });
    expect(reach).toBe('undefined');
  });
});

describe('other origins', () => {
  test.each([
    ['https://example.invalid/'],
    ['http://localhost:1420/'],
    ['data:text/html,<h1>elsewhere</h1>'],
    ['about:blank'],
    ['file:///etc/hostname'],
  ])('navigating the window to %s leaves it on the program origin', async (target) => {
    await browser.execute((t: string) => {
      window.location.href = t;
    }, target);
    // A refused navigation leaves the page as it was; give an accepted one time to commit.
    await new Promise((r) => setTimeout(r, 500));
    expect(await browser.getUrl()).toMatch(/^zelvora:\/\/localhost\//);
    expect((await invoke(browser, 'get_products')).ok).toBe(true);
  });

  test('window.open opens no second window', async () => {
    const opened = await browser.execute(() => window.open('https://example.invalid/') === null);
    expect(opened).toBe(true);
    expect(await browser.getWindowHandles()).toHaveLength(1);
  });

  test('a frame, even of the program origin, cannot reach the relay', async () => {
    const result = await browser.executeAsync((done: (r: string) => void) => {
      const frame = document.createElement('iframe');
      frame.src = '/index.html';
      frame.onload = () => {
        const call = (frame.contentWindow as Window | null)?.bridge?.invoke('get_products');
        if (!call) {
          done('no bridge in the frame');
          return;
        }
        call.then(
          () => done('reached the host'),
          (e: unknown) => done(String(e)),
        );
      };
      document.body.appendChild(frame);
    });
    expect(result).toBe('bridge unavailable');
  });

  test('a frame of another origin is not loaded into the window', async () => {
    const state = await browser.executeAsync((done: (r: string) => void) => {
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', 'allow-scripts');
      frame.src = 'data:text/html,<script>parent.postMessage("data-frame-ran", "*")</script>';
      const timer = setTimeout(() => done('not loaded'), 1500);
      window.addEventListener('message', (e) => {
        if (e.data === 'data-frame-ran') {
          clearTimeout(timer);
          done('ran');
        }
      });
      document.body.appendChild(frame);
    });
    expect(state).toBe('not loaded');
  });
});
