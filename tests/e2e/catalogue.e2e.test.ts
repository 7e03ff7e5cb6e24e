// The catalogue's refresh on every tick against the three kinds of back office: one that knows no
// savings, one that compresses only, and one that also gives ETag and Last-Modified and answers
// 304. What goes over the wire, what the grid shows after a change, and the first request after a
// restart.
import { describe, expect, it } from 'vitest';

import { demoCatalogue } from '../../tools/backoffice/catalogue.mjs';
import { invoke, startApp, type Browser, type RunningApp } from './harness';
import { control, count, signIn, useBackoffice, waitFor, type RecordedRequest } from './support';

type Answer = { status?: number; coding?: string; wireBytes?: number; body?: string };
type CatalogueRequest = RecordedRequest & { response: Answer | null };

const catalogueRequests = async () =>
  (await control<CatalogueRequest[]>('GET', 'requests?path=%2Fapi%2Fpos%2Fproducts')).filter((r) => r.response);

async function answeredCount(browser: Browser, n: number) {
  await waitFor(browser, `${n} catalogue answers`, async () => (await catalogueRequests()).length >= n, 40_000);
  return catalogueRequests();
}

const conditional = (r: RecordedRequest) => [r.headers['if-none-match'], r.headers['if-modified-since']];

function cardNames(browser: Browser): Promise<string[]> {
  return browser.execute(() =>
    [...document.querySelectorAll('.products-grid .product-card .name')].map((n) => n.textContent ?? ''),
  );
}

describe('the catalogue on every tick', () => {
  let app: RunningApp | undefined;
  useBackoffice(async () => {
    await app?.stop();
    app = undefined;
  });

  const modes = [
    { name: 'without compression or validators', config: { compression: false, etag: false, lastModified: false } },
    { name: 'with compression only', config: { compression: true, etag: false, lastModified: false } },
    { name: 'with compression and validators', config: { compression: true, etag: true, lastModified: true } },
  ];

  it.each(modes)('a back office $name', async ({ config }) => {
    await control('POST', 'config', config);
    const validators = config.etag;
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    // The sign-in's catalogue, the first sync's and a tick's.
    let seen = await answeredCount(browser, 3);
    for (const r of seen) {
      // Every coding this libcurl decodes is offered, whatever the back office does with it.
      expect(r.headers['accept-encoding']).toBe('deflate, gzip, br, zstd');
      expect(r.headers.authorization).toMatch(/^Bearer /);
      if (r.response?.status === 200) expect(r.response.coding).toBe(config.compression ? 'br' : undefined);
    }
    const full = seen[0].response!;
    expect(full.status).toBe(200);
    expect(conditional(seen[0])).toEqual([undefined, undefined]);
    if (config.compression) expect(full.wireBytes).toBeLessThan(Buffer.byteLength(full.body ?? '') / 3);
    for (const [i, r] of seen.slice(1).entries()) {
      // The first sync begins with the sign-in, so its request can go out while the sign-in's
      // answer is still on its way, with no validators yet to send; the tick's has them.
      const beforeAnyAnswer = i === 0 && conditional(r)[0] === undefined;
      if (validators && !beforeAnyAnswer) {
        // Asked with the validators of the answer before; "unchanged", with no body.
        expect(conditional(r)).toEqual([expect.stringMatching(/^W\/"/), expect.stringMatching(/ GMT$/)]);
        expect(r.response).toMatchObject({ status: 304, wireBytes: 0 });
      } else {
        expect(conditional(r)).toEqual([undefined, undefined]);
        expect(r.response?.status).toBe(200);
      }
    }
    expect(await count(browser, '.product-card')).toBe(37);

    // A change reaches the grid at the next tick, whatever the back office knows.
    const changed = demoCatalogue('pt-001');
    changed[0] = { ...changed[0], name: 'Хлеб изменённый' };
    await control('POST', 'catalogue', { pointId: 'pt-001', products: changed });
    await waitFor(
      browser,
      'the changed card',
      async () => (await cardNames(browser)).includes('Хлеб изменённый'),
      20_000,
    );
    seen = await catalogueRequests();
    const after = seen.at(-1)!;
    expect(after.response?.status).toBe(200);
    const stored = await invoke(browser, 'get_catalogue_validators');
    if (!validators) {
      expect(stored).toEqual({ ok: true, value: null });
      return;
    }
    // The cache holds the changed catalogue, and with it the validators of its answer.
    const keptEtag = async () =>
      ((await invoke(browser, 'get_catalogue_validators')).value as { etag?: string } | null)?.etag;
    await waitFor(browser, 'the new validators kept', async () => {
      const etag = await keptEtag();
      return etag !== undefined && etag !== after.headers['if-none-match'];
    });
    const kept = (await invoke(browser, 'get_catalogue_validators')).value as { pointId: string; etag: string };
    expect(kept.pointId).toBe('pt-001');

    // After a restart the first catalogue request is conditional too, and the cached grid stays.
    await app.stop({ keepHome: true });
    const home = app.home;
    await control('DELETE', 'requests');
    app = await startApp({ home });
    const first = (await answeredCount(app.browser, 1))[0];
    expect(conditional(first)[0]).toBe(kept.etag);
    expect(first.response?.status).toBe(304);
    await waitFor(app.browser, 'the cached grid', async () => (await count(app!.browser, '.product-card')) === 37);
    expect(await cardNames(app.browser)).toContain('Хлеб изменённый');
  });
});
