// Goods sold by weight in the real window: a scale's label scanned as real X key events (a burst
// through XTEST, as a keyboard-wedge scanner types it), a weight typed before a click, and the
// sale that reaches the back office with those quantities.

import { describe, expect, it } from 'vitest';

import { largeCatalogue } from '../../tools/backoffice/catalogue.mjs';
import { startApp, type RunningApp } from './harness';
import {
  cartLines,
  control,
  count,
  scan,
  screenshot,
  signIn,
  text,
  typeSlowly,
  useBackoffice,
  waitFor,
} from './support';

const KEY = { f10: '\uE03A', plus: '+' };

interface CatalogueProduct {
  id: string;
  sku: string;
  name: string;
  price: number;
  [key: string]: unknown;
}
interface StoredSale {
  sale: { total: number; lines: { productId: string; unitPrice: number; qty: number }[] };
}
const sales = () => control<StoredSale[]>('GET', 'sales');

describe('goods sold by weight', () => {
  let app: RunningApp | undefined;
  useBackoffice(async () => {
    await app?.stop();
    app = undefined;
  });

  it('a label adds its weighing, a typed weight goes with a click, and the sale carries both', async () => {
    // The scale knows the cheese by item code 01234; the nuts are sold by a weight keyed in.
    const products = (largeCatalogue('pt-001', 8) as CatalogueProduct[]).map((p, i) =>
      i === 2
        ? { ...p, sku: '01234', name: 'Сыр голландский, кг', price: 1240 }
        : i === 4
          ? { ...p, name: 'Орехи грецкие, кг', price: 99.99 }
          : p,
    );
    const [cheese, nuts] = [products[2], products[4]];
    await control('POST', 'catalogue', { pointId: 'pt-001', products });
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    await waitFor(browser, 'the whole catalogue', async () => (await count(browser, '.product-card')) === 8);

    // 20 01234 01250 8: item 01234, 1,250 g.
    scan(app, '2001234012508');
    await waitFor(browser, 'the weighed line', async () => (await cartLines(browser)).length === 1);
    // The same label again is a second weighing, not a second kilogram and a quarter on one line.
    scan(app, '2001234012508');
    await waitFor(browser, 'the second weighing', async () => (await cartLines(browser)).length === 2);
    // + leaves a weighing as it was weighed.
    await browser.keys(KEY.plus);
    // A wrong check digit adds nothing and shows the code as unknown.
    scan(app, '2001234012509');
    await waitFor(browser, 'the notice', async () => (await count(browser, '.scan-miss')) === 1);
    expect(await text(browser, '.scan-miss .code')).toBe('2001234012509');

    // A weight typed with the comma key, then * and a click on the card.
    await typeSlowly(browser, '0,456*');
    await waitFor(
      browser,
      'the weight keyed',
      async () => (await text(browser, '.search-query .quantity')) === '× 0.456',
    );
    await (await browser.$$('.product-card'))[4].click();
    await waitFor(browser, 'the third line', async () => (await cartLines(browser)).length === 3);
    expect(await cartLines(browser)).toEqual([
      [cheese.name, '1.250 x 1240.00', '1550.00'],
      [cheese.name, '1.250 x 1240.00', '1550.00'],
      [nuts.name, '0.456 x 99.99', '45.60'], // 45.59544, rounded once
    ]);
    expect(await text(browser, '.total')).toBe('Итого: 3145.60 сом');
    expect(await count(browser, '.search-query')).toBe(0);
    await screenshot(browser, 'weighed.png');

    await browser.keys(KEY.f10);
    await waitFor(browser, 'the sale at the back office', async () => (await sales()).length === 1);
    const [stored] = await sales();
    expect(stored.sale.lines.map((l) => [l.productId, l.unitPrice, l.qty])).toEqual([
      [cheese.id, 1240, 1.25],
      [cheese.id, 1240, 1.25],
      [nuts.id, 99.99, 0.456],
    ]);
  });
});
