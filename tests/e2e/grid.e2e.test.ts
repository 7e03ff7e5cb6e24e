// The catalogue grid in the real window. With 10,000 products only the cards in and near sight
// are in the page, and the grid still looks and scrolls as if every card were. Wherever the catalogue's panel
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
// the catalogue's index of the card under each point (a product's name ends in its number), -1
// where no card is, -2 where a card is that is not the grid's.
interface View {
  scrollTop: number;
  scrollHeight: number;
  columns: number[][];
  /** The grid's cards in the page: the catalogue's index of each, and its photo's address. */
  cards: [number, string | null][];
}

function look(browser: Browser): Promise<View> {
  return browser.executeAsync((done: (view: View) => void) => {
    // After the next frame, so that the scroll's own work is done.
    requestAnimationFrame(() =>
      setTimeout(() => {
        const panel = document.querySelector<HTMLElement>('.left-panel')!;
        const grid = panel.querySelector<HTMLElement>('.products-grid')!;
        const cards = [...grid.children];
        const indexOf = (card: Element) =>
          Number(/№(\d+)$/.exec(card.querySelector('.name')?.textContent ?? '')?.[1] ?? 0) - 1;
        const inside = panel.getBoundingClientRect();
        const top = Math.max(inside.top + panel.clientTop, grid.getBoundingClientRect().top);
        const bottom = inside.top + panel.clientTop + panel.clientHeight;
        const first = cards[0].getBoundingClientRect();
        const xs = [first.left + first.width / 2, inside.left + panel.clientLeft + panel.clientWidth - 40];
        const columns = xs.map((x) => {
          const hits: number[] = [];
          for (let y = top + 1; y < bottom - 1; y += 10) {
            const card = document.elementFromPoint(x, y)?.closest('.product-card');
            hits.push(card ? (card.parentElement === grid ? indexOf(card) : -2) : -1);
          }
          return hits;
        });
        done({
          scrollTop: panel.scrollTop,
          scrollHeight: panel.scrollHeight,
          columns,
          cards: cards.map((c) => [indexOf(c), c.querySelector('img')!.getAttribute('src')]),
        });
      }, 0),
    );
  });
}

// The faults a view can show: a hole (more than two samples running without a card, where the
// gap between rows is 12 px), cards out of the catalogue's order down a column, or cards in the
// page that are not a run of the catalogue in its order, each with its product's photo or the
// placeholder.
function faults(view: View, products: readonly CatalogueProduct[]): string[] {
  const found: string[] = [];
  view.cards.forEach(([index, src], i) => {
    if (i > 0 && index !== view.cards[i - 1][0] + 1) found.push(`card ${index} after card ${view.cards[i - 1][0]}`);
    const photo = products[index]?.photoUrl;
    const wanted = typeof photo === 'string' && photo !== '' ? src === photo : /^data:image\/svg\+xml,/.test(src ?? '');
    if (!wanted) found.push(`card ${index} without its photo`);
  });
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

// The top of the card under the middle of the view, in the window, and its index in the catalogue.
function cardInMiddle(browser: Browser): Promise<{ index: number; top: number }> {
  return browser.execute(() => {
    const panel = document.querySelector<HTMLElement>('.left-panel')!;
    const box = panel.getBoundingClientRect();
    // The middle may fall in the gap between two rows: the first card at or below it.
    let card: HTMLElement | null = null;
    for (let dy = 0; card === null && dy < 40; dy += 4) {
      card =
        document.elementFromPoint(box.left + 100, box.top + panel.clientHeight / 2 + dy)?.closest('.product-card') ??
        null;
    }
    if (card === null) throw new Error('no card in the middle of the view');
    const name = card.querySelector('.name')?.textContent ?? '';
    return { index: Number(/№(\d+)$/.exec(name)?.[1] ?? 0) - 1, top: card.getBoundingClientRect().top };
  });
}

// The place among the grid's cards in the page of the card of product `index`; -1 when it is not there.
function placeOf(browser: Browser, index: number): Promise<number> {
  return browser.execute(
    (i: number) =>
      [...document.querySelector('.products-grid')!.children].findIndex((c) =>
        c.querySelector('.name')?.textContent?.endsWith(`№${i + 1}`),
      ),
    index,
  );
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
    await signInToCatalogue(browser, products);

    const atTop = await look(browser);
    expect(faults(atTop, products)).toEqual([]);
    expect(atTop.columns[0].find((h) => h >= 0)).toBe(0);
    // Only what is in and near sight is in the page.
    expect(atTop.cards.length).toBeLessThan(300);

    // Down in steps of a third of a screen, then a jump to the middle and to the end.
    for (let y = 300; y <= 9000; y += 300) {
      await scrollTo(browser, y);
      const view = await look(browser);
      expect(faults(view, products), `at ${y}`).toEqual([]);
      expect(view.cards.length, `at ${y}`).toBeLessThan(300);
    }
    const { scrollHeight } = await look(browser);
    await scrollTo(browser, scrollHeight / 2);
    const middle = await look(browser);
    expect(faults(middle, products)).toEqual([]);
    const atEnd = await (async () => {
      await scrollTo(browser, scrollHeight);
      return look(browser);
    })();
    expect(faults(atEnd, products)).toEqual([]);
    expect(Math.max(...atEnd.columns.flat())).toBeGreaterThanOrEqual(9990);
    expect(atEnd.cards.at(-1)?.[0]).toBe(products.length - 1);

    // Back up from the middle, a little at a time: what is in view moves with the scroll only.
    await scrollTo(browser, scrollHeight / 2);
    await look(browser);
    for (let step = 0; step < 25; step++) {
      const before = await cardInMiddle(browser);
      const { scrollTop } = await look(browser);
      await scrollTo(browser, scrollTop - 150);
      const view = await look(browser);
      expect(faults(view, products), `step ${step}`).toEqual([]);
      const moved = await browser.execute(
        (i: number) =>
          [...document.querySelectorAll('.products-grid > .product-card')]
            .find((c) => c.querySelector('.name')?.textContent?.endsWith(`№${i + 1}`))!
            .getBoundingClientRect().top,
        before.index,
      );
      expect(Math.abs(moved - before.top - 150), `step ${step}`).toBeLessThan(1);
    }

    // A card in the middle of the catalogue answers a click with its own product.
    const target = await cardInMiddle(browser);
    const card = (await browser.$$('.products-grid > .product-card'))[await placeOf(browser, target.index)];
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
    await signInToCatalogue(browser, products);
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
