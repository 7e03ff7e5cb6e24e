// The keyboard on the sales screen in the real window: a barcode scanner, type-to-find over a
// 10,000-product catalogue, and the payment keys against the fake back office.
//
// The scanner is real X key events in one quick burst (xdotool through the XTEST extension), as a
// keyboard-wedge scanner's are. Key actions sent through WebDriver are handed
// to the page one round trip at a time, tens of milliseconds apart on a busy machine, so they
// stand in for a person typing instead.

import { describe, expect, it } from 'vitest';

import { largeCatalogue } from '../../tools/backoffice/catalogue.mjs';
import { startApp, type Browser, type RunningApp } from './harness';
import {
  cartLines,
  control,
  count,
  scan,
  screenshot,
  signIn,
  signInToCatalogue,
  text,
  typeSlowly,
  useBackoffice,
  waitFor,
} from './support';

const KEY = { enter: '\uE007', backspace: '\uE003', escape: '\uE00C', f8: '\uE038', f9: '\uE039', f10: '\uE03A' };

interface CatalogueProduct {
  id: string;
  sku: string;
  name: string;
  [key: string]: unknown;
}
interface StoredSale {
  sale: { paymentMethod: string; lines: { productId: string; qty: number }[] };
}
const sales = () => control<StoredSale[]>('GET', 'sales');

// Names of the cards on show: the matches while a query covers the grid, else the grid's.
async function shownCards(browser: Browser): Promise<string[]> {
  return browser.execute(() => {
    const shown = document.querySelector('.search-results') ?? document.querySelector('.products-grid');
    return [...(shown?.querySelectorAll<HTMLElement>('.product-card') ?? [])]
      .filter((c) => c.offsetParent !== null)
      .map((c) => c.querySelector('.name')?.textContent ?? '');
  });
}

// Watches every frame from now on: did any of them show the query element?
async function watchFramesForQuery(browser: Browser) {
  await browser.execute(() => {
    const w = window as unknown as { queryShown: boolean };
    w.queryShown = false;
    const check = () => {
      if (document.querySelector('.search-query') !== null) w.queryShown = true;
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}
const queryWasShown = (browser: Browser) =>
  browser.execute(() => (window as unknown as { queryShown: boolean }).queryShown);

describe('keyboard on the sales screen', () => {
  let app: RunningApp | undefined;
  useBackoffice(async () => {
    await app?.stop();
    app = undefined;
  });

  it('adds scanned products as a click does, UPC-A and EAN-13 alike, and notes an unknown code', async () => {
    const products = (largeCatalogue('pt-001', 12) as CatalogueProduct[]).map((p, i) =>
      i === 3 ? { ...p, sku: '036000291452' } : i === 5 ? { ...p, sku: '4006381333931' } : p,
    );
    await control('POST', 'catalogue', { pointId: 'pt-001', products });
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    await waitFor(browser, 'the whole catalogue', async () => (await count(browser, '.product-card')) === 12);
    await watchFramesForQuery(browser);

    scan(app, '036000291452');
    await waitFor(browser, 'the scanned line', async () => (await cartLines(browser)).length === 1);
    scan(app, '0036000291452'); // the same code as EAN-13
    scan(app, '4006381333931');
    await (await browser.$$('.product-card'))[3].click();
    await waitFor(browser, 'three adds', async () => (await cartLines(browser))[0]?.[1] === 'x3');
    const lines = await cartLines(browser);
    expect(lines.map((l) => [l[0], l[1]])).toEqual([
      [products[3].name, 'x3'],
      [products[5].name, 'x1'],
    ]);

    scan(app, '2000000000008');
    await waitFor(browser, 'the notice', async () => (await count(browser, '.scan-miss')) === 1);
    expect(await text(browser, '.scan-miss .code')).toBe('2000000000008');
    expect(await count(browser, '.error')).toBe(0);
    await screenshot(browser, 'scan-unknown-code.png');
    expect(await cartLines(browser)).toEqual(lines);

    // The bursts never counted as typed text: no frame showed a query, every card stays.
    expect(await queryWasShown(browser)).toBe(false);
    expect(await shownCards(browser)).toHaveLength(12);
    await waitFor(browser, 'the notice to go', async () => (await count(browser, '.scan-miss')) === 0, 6000);
  });

  it('finds products among 10,000 as the cashier types, and Enter adds the only match', async () => {
    const products = largeCatalogue('pt-001', 10_000) as CatalogueProduct[];
    await control('POST', 'catalogue', { pointId: 'pt-001', products });
    app = await startApp();
    const { browser } = app;
    await signInToCatalogue(browser, products.length);
    const normal = await browser.execute(() => document.querySelector('.left-panel')!.innerHTML);

    // "Чай чёрный" typed with е and in capitals; parts of words.
    await typeSlowly(browser, 'ЧАЙ ЧЕР');
    const tea = products.filter((p) => p.name.startsWith('Чай чёрный'));
    await waitFor(browser, 'the query', async () => (await text(browser, '.search-query .query')) === 'ЧАЙ ЧЕР');
    expect(await text(browser, '.search-query .matches')).toBe(`найдено: ${tea.length}`);
    // A screenful (36 cards) comes with the keystroke, more as the matches are scrolled.
    expect(await shownCards(browser)).toEqual(tea.slice(0, 36).map((p) => p.name));
    // The matches cover the catalogue's panel only: the receipt's panel stays in sight.
    expect(
      await browser.execute(() => {
        const results = document.querySelector('.search-results')!.getBoundingClientRect();
        const panel = document.querySelector('.left-panel')!.getBoundingClientRect();
        return [results.left, results.top, results.right, results.bottom].map((v, i) =>
          Math.abs(v - [panel.left, panel.top, panel.right, panel.bottom][i]),
        );
      }),
    ).toEqual([0, 0, 0, 0]);
    await browser.pause(500);
    await screenshot(browser, 'type-to-find.png');
    await waitFor(browser, 'every match, scrolled to', async () => {
      await browser.execute(() => {
        const panel = document.querySelector('.search-results')!;
        panel.scrollTop = panel.scrollHeight;
      });
      return (await shownCards(browser)).length === tea.length;
    });
    expect(await shownCards(browser)).toEqual(tea.map((p) => p.name));

    // Backspace edits the query; Escape clears it and the screen is as it was.
    await typeSlowly(browser, KEY.backspace.repeat(4));
    expect(await text(browser, '.search-query .query')).toBe('ЧАЙ');
    expect(await text(browser, '.search-query .matches')).toBe(
      `найдено: ${products.filter((p) => p.name.startsWith('Чай')).length}`,
    );
    await browser.keys(KEY.escape);
    await waitFor(browser, 'the query to go', async () => (await count(browser, '.search-query')) === 0);
    expect(await browser.execute(() => document.querySelector('.left-panel')!.innerHTML)).toBe(normal);

    // By SKU: exactly one match, and Enter puts it on the receipt and clears the query.
    const wanted = products[4321];
    await typeSlowly(browser, wanted.sku.toLowerCase());
    await waitFor(browser, 'one match', async () => (await text(browser, '.search-query .matches')) === 'найдено: 1');
    expect(await shownCards(browser)).toEqual([wanted.name]);
    await browser.keys(KEY.enter);
    await waitFor(browser, 'the line', async () => (await cartLines(browser)).length === 1);
    expect((await cartLines(browser))[0].slice(0, 2)).toEqual([wanted.name, 'x1']);
    expect(await count(browser, '.search-query')).toBe(0);
    // The grid is in sight again, from its first card (it lays out only the cards near sight).
    expect((await shownCards(browser)).slice(0, 12)).toEqual(products.slice(0, 12).map((p) => p.name));
    expect(await count(browser, '.products-grid > .product-card')).toBe(10_000);

    // Enter with several matches adds nothing.
    await typeSlowly(browser, 'хлеб');
    await browser.keys(KEY.enter);
    await browser.pause(300);
    expect(await cartLines(browser)).toHaveLength(1);
    expect(await text(browser, '.search-query .query')).toBe('хлеб');
  }, 300_000);

  it('pays and clears from the keyboard as the buttons do, one sale per receipt', async () => {
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    const cards = await browser.$$('.product-card');

    await cards[0].click();
    await browser.keys(KEY.f8);
    await waitFor(browser, 'the cleared receipt', async () => (await cartLines(browser)).length === 0);

    await cards[0].click();
    await cards[1].click();
    // F9 twice in a row: the second press meets the sale being queued and does nothing.
    await browser.keys([KEY.f9, KEY.f9]);
    await waitFor(browser, 'the cash sale', async () => (await sales()).length === 1);
    await waitFor(browser, 'the empty receipt', async () => (await cartLines(browser)).length === 0);

    await cards[2].click();
    await browser.keys(KEY.f10);
    await waitFor(browser, 'the card sale', async () => (await sales()).length === 2);
    await browser.keys(KEY.f9); // an empty receipt is not paid
    await browser.pause(1000);
    const stored = await sales();
    expect(stored.map((s) => s.sale.paymentMethod)).toEqual(['cash', 'card']);
    expect(stored.map((s) => s.sale.lines.length)).toEqual([2, 1]);
  });
});
