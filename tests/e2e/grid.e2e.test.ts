// The catalogue grid in the real window. With 10,000 products only the cards in and near sight
// are laid out, and the grid still looks and scrolls as if every card were. Wherever the catalogue's panel
// is scrolled, each point of its view that a card should cover shows a card, in the catalogue's
// order, the cards in view answer a click, and nothing in view moves when hidden rows come back.
import { describe, expect, it } from 'vitest';

import { largeCatalogue } from '../../tools/backoffice/catalogue.mjs';
import { startApp, type Browser, type RunningApp } from './harness';
import { control, count, signInToCatalogue, waitFor, useBackoffice, type RecordedRequest } from './support';

interface CatalogueProduct {
  id: string;
  name: string;
  photoUrl?: string | null;
}

// What the panel shows, sampled every 10 px down the middle of its first column and its last:
// the index (among the grid's cards) of the card under each point, or -1 where no card is.
interface View {
  scrollTop: number;
  scrollHeight: number;
  columns: number[][];
  displayed: number;
  /** Cards displayed whose photo's address is not set. */
  withoutPhoto: number;
}

function look(browser: Browser): Promise<View> {
  return browser.executeAsync((done: (view: View) => void) => {
    // After the next frame, so that the scroll's own work is done.
    requestAnimationFrame(() =>
      setTimeout(() => {
        const panel = document.querySelector<HTMLElement>('.left-panel')!;
        const grid = panel.querySelector<HTMLElement>('.products-grid')!;
        const cards = [...grid.children];
        const index = new Map(cards.map((c, i) => [c, i]));
        const inside = panel.getBoundingClientRect();
        const top = Math.max(inside.top + panel.clientTop, grid.getBoundingClientRect().top);
        const bottom = inside.top + panel.clientTop + panel.clientHeight;
        const first = cards.find((c) => (c as HTMLElement).offsetParent !== null)!.getBoundingClientRect();
        const xs = [first.left + first.width / 2, inside.left + panel.clientLeft + panel.clientWidth - 40];
        const columns = xs.map((x) => {
          const hits: number[] = [];
          for (let y = top + 1; y < bottom - 1; y += 10) {
            const card = document.elementFromPoint(x, y)?.closest('.product-card');
            hits.push(card ? (index.get(card) ?? -2) : -1);
          }
          return hits;
        });
        const shown = cards.filter((c) => (c as HTMLElement).offsetParent !== null);
        const withoutPhoto = shown.filter((c) => !c.querySelector('img')!.hasAttribute('src')).length;
        done({
          scrollTop: panel.scrollTop,
          scrollHeight: panel.scrollHeight,
          columns,
          displayed: shown.length,
          withoutPhoto,
        });
      }, 0),
    );
  });
}

// The faults a view can show: a hole (more than two samples running without a card, where the
// gap between rows is 12 px), or cards out of the catalogue's order down a column.
function faults(view: View): string[] {
  const found: string[] = [];
  if (view.withoutPhoto > 0) found.push(`${view.withoutPhoto} cards in sight without their photo`);
  view.columns.forEach((hits, c) => {
    let run = 0;
    let last = -1;
    hits.forEach((hit, i) => {
      run = hit === -1 ? run + 1 : 0;
      // The bottom of the last row may end above the view's bottom only at the very end.
      if (run > 2 && hits.slice(i).some((h) => h !== -1)) found.push(`column ${c}: a hole at sample ${i}`);
      if (hit === -2) found.push(`column ${c}: something not in the grid at sample ${i}`);
      if (hit >= 0 && hit < last) found.push(`column ${c}: card ${hit} below card ${last}`);
      if (hit >= 0) last = hit;
    });
  });
  return [...new Set(found)];
}

async function scrollTo(browser: Browser, top: number) {
  await browser.execute((y: number) => {
    document.querySelector('.left-panel')!.scrollTop = y;
  }, top);
}

// The top of the card under the middle of the view, in the window, and its index.
function cardInMiddle(browser: Browser): Promise<{ index: number; top: number }> {
  return browser.execute(() => {
    const panel = document.querySelector<HTMLElement>('.left-panel')!;
    const box = panel.getBoundingClientRect();
    const card = document
      .elementFromPoint(box.left + 100, box.top + panel.clientHeight / 2)!
      .closest<HTMLElement>('.product-card')!;
    return { index: [...card.parentElement!.children].indexOf(card), top: card.getBoundingClientRect().top };
  });
}

describe('the catalogue grid', () => {
  let app: RunningApp | undefined;
  useBackoffice(async () => {
    await app?.stop();
    app = undefined;
  });

  it('shows a card wherever one belongs, in order, as the panel is scrolled anywhere', async () => {
    const products = largeCatalogue('pt-001', 10_000) as CatalogueProduct[];
    await control('POST', 'catalogue', { pointId: 'pt-001', products });
    app = await startApp();
    const { browser } = app;
    await signInToCatalogue(browser, products.length);
    // Every product has its card in the page, in order. The cards in and near sight have their
    // photo or the placeholder; a card never near sight has no photo's address yet.
    expect(
      await browser.execute(() => [...document.querySelectorAll('.product-card .name')].map((n) => n.textContent)),
    ).toEqual(products.map((p) => p.name));
    const photos = () =>
      browser.execute(() => [...document.querySelectorAll('.product-card img')].map((i) => i.getAttribute('src')));
    const rightPhoto = (src: string | null, p: CatalogueProduct) =>
      typeof p.photoUrl === 'string' && p.photoUrl !== ''
        ? src === p.photoUrl
        : src !== null && src.startsWith('data:image/svg+xml,');
    const first = await photos();
    expect(first.slice(0, 60).every((src, i) => rightPhoto(src, products[i]))).toBe(true);
    expect(first.slice(1000).every((src) => src === null)).toBe(true);

    const atTop = await look(browser);
    expect(faults(atTop)).toEqual([]);
    expect(atTop.columns[0].find((h) => h >= 0)).toBe(0);
    // Only what is in and near sight is laid out.
    expect(atTop.displayed).toBeLessThan(300);

    // Down in steps of a third of a screen, then a jump to the middle and to the end.
    for (let y = 300; y <= 9000; y += 300) {
      await scrollTo(browser, y);
      const view = await look(browser);
      expect(faults(view), `at ${y}`).toEqual([]);
    }
    const { scrollHeight } = await look(browser);
    await scrollTo(browser, scrollHeight / 2);
    const middle = await look(browser);
    expect(faults(middle)).toEqual([]);
    const atEnd = await (async () => {
      await scrollTo(browser, scrollHeight);
      return look(browser);
    })();
    expect(faults(atEnd)).toEqual([]);
    expect(Math.max(...atEnd.columns.flat())).toBeGreaterThanOrEqual(9990);
    // Every photo set on the way is the card's own.
    const later = await photos();
    expect(later.slice(9990).every((src, i) => rightPhoto(src, products[9990 + i]))).toBe(true);
    expect(later.every((src, i) => src === null || rightPhoto(src, products[i]))).toBe(true);

    // Back up from the middle, a little at a time: what is in view moves with the scroll only.
    await scrollTo(browser, scrollHeight / 2);
    await look(browser);
    for (let step = 0; step < 25; step++) {
      const before = await cardInMiddle(browser);
      const { scrollTop } = await look(browser);
      await scrollTo(browser, scrollTop - 150);
      const view = await look(browser);
      expect(faults(view), `step ${step}`).toEqual([]);
      const moved = await browser.execute(
        (i: number) => document.querySelectorAll('.product-card')[i].getBoundingClientRect().top,
        before.index,
      );
      expect(Math.abs(moved - before.top - 150), `step ${step}`).toBeLessThan(1);
    }

    // A card in the middle of the catalogue answers a click with its own product.
    const target = await cardInMiddle(browser);
    const card = (await browser.$$('.product-card'))[target.index];
    await card.click();
    await waitFor(browser, 'the line', async () => (await count(browser, '.cart-line')) === 1);
    expect(await browser.execute(() => document.querySelector('.cart-line span')?.textContent)).toBe(
      products[target.index].name,
    );
  }, 300_000);

  it('keeps the cards where they are while one is pressed, so that the press still adds it', async () => {
    const products = largeCatalogue('pt-001', 12) as CatalogueProduct[];
    await control('POST', 'catalogue', { pointId: 'pt-001', products });
    app = await startApp();
    const { browser } = app;
    await signInToCatalogue(browser, products.length);
    // The back office's order changes; the next sync (every 7 s) brings it while the first card is
    // held down.
    await control('POST', 'catalogue', { pointId: 'pt-001', products: [...products].reverse() });
    await control('DELETE', 'requests');
    const card = (await browser.$$('.product-card'))[0];
    await browser.action('pointer').move({ origin: card }).down().pause(9000).up().perform();
    const fetched = await control<RecordedRequest[]>('GET', `requests?path=${encodeURIComponent('/api/pos/products')}`);
    expect(fetched.some((r) => r.response?.status === 200)).toBe(true);
    await waitFor(browser, 'the line', async () => (await count(browser, '.cart-line')) === 1);
    expect(await browser.execute(() => document.querySelector('.cart-line span')?.textContent)).toBe(products[0].name);
    await waitFor(
      browser,
      'the new order',
      async () =>
        (await browser.execute(() => document.querySelector('.product-card .name')?.textContent)) === products[11].name,
    );
  }, 120_000);
});
