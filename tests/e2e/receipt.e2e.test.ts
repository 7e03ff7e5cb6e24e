// The receipt at the counter in the real window: correcting a line, a quantity keyed before the
// product, and parked receipts that outlast a restart, against the fake back office.
//
// Scans are real X key bursts (xdotool); the other keys go through WebDriver, one at a time.

import { describe, expect, it } from 'vitest';

import { startApp, type Browser, type RunningApp } from './harness';
import { control, count, scan, screenshot, signIn, text, typeSlowly, useBackoffice, waitFor } from './support';

const KEY = {
  enter: '\uE007',
  escape: '\uE00C',
  up: '\uE013',
  down: '\uE015',
  delete: '\uE017',
  padAdd: '\uE025',
  padSubtract: '\uE027',
  padMultiply: '\uE024',
  f6: '\uE036',
  f7: '\uE037',
  f9: '\uE039',
  f10: '\uE03A',
};

const point = 'pt-001';
function product(id: string, sku: string, name: string, price: number) {
  return { id, sku, name, category: 'Разное', price, photoUrl: null, updatedAt: '2026-12-01T09:00:00.000Z' };
}
const juice = product('p-1', '4600000000011', 'Сок яблочный 1 л', 120.25);
const bread = product('p-2', '4600000000028', 'Хлеб белый', 35);
const hose = product('p-3', 'HS-25', 'Шланг садовый', 410);
const salt = product('p-4', '4600000000042', 'Соль 1 кг', 19.99);
const catalogue = [juice, bread, hose, salt];

interface StoredSale {
  sale: {
    paymentMethod: string;
    total: number;
    lines: { productId: string; name: string; unitPrice: number; qty: number }[];
  };
}
const sales = () => control<StoredSale[]>('GET', 'sales');

// [name, "x<qty>"] of each line, the selected one marked with "*".
async function receipt(browser: Browser): Promise<string[]> {
  return browser.execute(() =>
    [...document.querySelectorAll('.cart-line')].map(
      (l) => `${l.children[0].textContent} ${l.children[1].textContent}${l.classList.contains('selected') ? ' *' : ''}`,
    ),
  );
}

async function untilReceipt(browser: Browser, expected: string[]) {
  await waitFor(browser, `the receipt ${JSON.stringify(expected)}`, async () => {
    return JSON.stringify(await receipt(browser)) === JSON.stringify(expected);
  });
}

// A key, then the receipt it leads to.
async function press(browser: Browser, key: string, expected: string[]) {
  await browser.keys(key);
  await untilReceipt(browser, expected);
}

async function clickCard(browser: Browser, name: string) {
  for (const card of await browser.$$('.product-card')) {
    if ((await card.$('.name').getText()) === name) return card.click();
  }
  throw new Error(`no card ${name}`);
}

describe('the receipt at the counter', () => {
  let app: RunningApp | undefined;
  useBackoffice(async () => {
    await app?.stop();
    app = undefined;
  });

  it('corrects lines and keys quantities from the keyboard, and the server gets the corrected sale', async () => {
    await control('POST', 'catalogue', { pointId: point, products: catalogue });
    app = await startApp();
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    await waitFor(browser, 'the catalogue', async () => (await count(browser, '.product-card')) === 4);

    // A double scan, corrected with -.
    scan(app, juice.sku);
    scan(app, juice.sku);
    await untilReceipt(browser, [`${juice.name} x2`]);
    await press(browser, '-', [`${juice.name} x1`]);

    // 3* and a scan: the query element shows the quantity until the product is added.
    await typeSlowly(browser, '3*');
    await waitFor(browser, 'the quantity', async () => (await text(browser, '.search-query')) === '× 3');
    expect(await count(browser, '.search-results')).toBe(0);
    await screenshot(browser, 'quantity.png');
    scan(app, bread.sku);
    await untilReceipt(browser, [`${juice.name} x1`, `${bread.name} x3`]);
    expect(await count(browser, '.search-query')).toBe(0);

    // + and - of the main keys and the keypad change the line changed last.
    await press(browser, '+', [`${juice.name} x1`, `${bread.name} x4`]);
    await press(browser, '=', [`${juice.name} x1`, `${bread.name} x5`]);
    await press(browser, KEY.padAdd, [`${juice.name} x1`, `${bread.name} x6`]);
    await press(browser, KEY.padSubtract, [`${juice.name} x1`, `${bread.name} x5`]);

    // ↑ selects the current line, then moves; the keys change the selected line.
    await press(browser, KEY.up, [`${juice.name} x1`, `${bread.name} x5 *`]);
    await press(browser, KEY.up, [`${juice.name} x1 *`, `${bread.name} x5`]);
    await press(browser, '+', [`${juice.name} x2 *`, `${bread.name} x5`]);
    await press(browser, KEY.down, [`${juice.name} x2`, `${bread.name} x5 *`]);
    expect(
      await browser.execute(() => {
        const style = getComputedStyle(document.querySelector('.cart-line.selected')!);
        return [style.outlineStyle, style.outlineColor];
      }),
    ).toEqual(['solid', 'rgb(47, 124, 255)']);
    await screenshot(browser, 'line-selected.png');
    // Delete removes it; the selection passes on, and Escape ends it.
    await press(browser, KEY.delete, [`${juice.name} x2 *`]);
    await press(browser, KEY.escape, [`${juice.name} x2`]);

    // With a query typed, - is part of it (the SKU HS-25), and Enter adds the one match with the
    // quantity keyed before it (the keypad's *).
    await typeSlowly(browser, `2${KEY.padMultiply}hs-2`);
    await waitFor(browser, 'the query', async () => (await text(browser, '.search-query .query')) === 'hs-2');
    expect(await text(browser, '.search-query .quantity')).toBe('× 2');
    expect(await receipt(browser)).toEqual([`${juice.name} x2`]);
    await press(browser, KEY.enter, [`${juice.name} x2`, `${hose.name} x2`]);

    // A quantity and a click; a quantity dropped with Escape; one refused.
    await typeSlowly(browser, '4*');
    await clickCard(browser, salt.name);
    await untilReceipt(browser, [`${juice.name} x2`, `${hose.name} x2`, `${salt.name} x4`]);
    await typeSlowly(browser, '5*');
    await browser.keys(KEY.escape);
    await waitFor(browser, 'no query element', async () => (await count(browser, '.search-query')) === 0);
    scan(app, salt.sku);
    await untilReceipt(browser, [`${juice.name} x2`, `${hose.name} x2`, `${salt.name} x5`]);
    await typeSlowly(browser, '10000*');
    await waitFor(browser, 'the notice', async () => (await count(browser, '.scan-miss')) === 1);
    expect(await text(browser, '.scan-miss')).toBe('Количество от 1 до 9999: 10000');
    await screenshot(browser, 'quantity-refused.png');
    expect(await count(browser, '.search-query')).toBe(0);

    // Paid while a line is selected: the selection ends with the receipt.
    await press(browser, KEY.up, [`${juice.name} x2`, `${hose.name} x2`, `${salt.name} x5 *`]);
    await press(browser, '-', [`${juice.name} x2`, `${hose.name} x2`, `${salt.name} x4 *`]);
    await browser.keys(KEY.f9);
    await waitFor(browser, 'the sale on the server', async () => (await sales()).length === 1);
    await untilReceipt(browser, []);
    const [stored] = await sales();
    expect(stored.sale.lines).toEqual([
      { productId: juice.id, name: juice.name, unitPrice: juice.price, qty: 2 },
      { productId: hose.id, name: hose.name, unitPrice: hose.price, qty: 2 },
      { productId: salt.id, name: salt.name, unitPrice: salt.price, qty: 4 },
    ]);
    expect(stored.sale.total).toBe(juice.price * 2 + hose.price * 2 + salt.price * 4);
    expect(await count(browser, '.selected')).toBe(0);
  }, 180_000);

  it('parks receipts that outlast a restart and takes one back with its prices', async () => {
    await control('POST', 'catalogue', { pointId: point, products: catalogue });
    app = await startApp();
    let { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    await waitFor(browser, 'the catalogue', async () => (await count(browser, '.product-card')) === 4);
    expect(await count(browser, '.parked')).toBe(0);

    scan(app, juice.sku);
    scan(app, juice.sku);
    scan(app, bread.sku);
    await untilReceipt(browser, [`${juice.name} x2`, `${bread.name} x1`]);
    await press(browser, KEY.f6, []);
    await waitFor(browser, 'the parked count', async () => (await text(browser, '.parked')) === 'Отложено: 1');
    scan(app, salt.sku);
    await untilReceipt(browser, [`${salt.name} x1`]);
    await press(browser, KEY.f6, []);
    await waitFor(browser, 'the parked count', async () => (await text(browser, '.parked')) === 'Отложено: 2');
    await screenshot(browser, 'parked.png');

    // A restart, and the juice dearer meanwhile: the parked receipt comes back at its price of now.
    const home = app.home;
    await app.stop({ keepHome: true });
    app = undefined;
    await control('POST', 'catalogue', { pointId: point, products: [{ ...juice, price: 150 }, bread, hose, salt] });
    app = await startApp({ home });
    browser = app.browser;
    await waitFor(browser, 'the parked count', async () => (await text(browser, '.parked')) === 'Отложено: 2');
    // The first sync puts the cached cards (in name order) into the back office's order; a click
    // aimed before that lands wherever the card has moved to.
    await waitFor(browser, 'the dearer juice on its card', async () =>
      browser.execute(
        (name) =>
          [...document.querySelectorAll('.product-card')].some(
            (c) =>
              c.querySelector('.name')?.textContent === name && c.querySelector('.price')?.textContent === '150.00 сом',
          ),
        juice.name,
      ),
    );

    // Taken back over a receipt that is not empty: that one is parked in its place.
    await clickCard(browser, hose.name);
    await untilReceipt(browser, [`${hose.name} x1`]);
    await browser.keys(KEY.f7);
    await waitFor(browser, 'the list', async () => (await count(browser, '.parked-receipt')) === 2);
    const rows = await browser.execute(() =>
      [...document.querySelectorAll('.parked-receipt')].map((r) =>
        [r.classList.contains('selected'), ...[...r.children].slice(1).map((s) => s.textContent)].join(' '),
      ),
    );
    expect(rows).toEqual(['false 2 поз. 275.50 сом', 'true 1 поз. 19.99 сом']);
    await screenshot(browser, 'parked-list.png');
    // A scan while the list is open takes nothing back and adds nothing.
    scan(app, salt.sku);
    await browser.pause(500);
    expect(await count(browser, '.parked-receipt')).toBe(2);
    expect(await receipt(browser)).toEqual([`${hose.name} x1`]);
    await browser.keys(KEY.up);
    await waitFor(browser, 'the first chosen', async () =>
      browser.execute(() => document.querySelector('.parked-receipt')!.classList.contains('selected')),
    );
    await press(browser, KEY.enter, [`${juice.name} x2`, `${bread.name} x1`]);
    expect(await count(browser, '.parked-list')).toBe(0);
    expect(await text(browser, '.parked')).toBe('Отложено: 2');
    // The juice's line tells its amount at the price it was parked with, until the receipt changes.
    expect(
      await browser.execute(() =>
        [...document.querySelectorAll('.cart-line')].map((l) => [...l.children].slice(2).map((s) => s.textContent)),
      ),
    ).toEqual([['300.00', 'было 240.50'], ['35.00']]);
    await screenshot(browser, 'parked-taken-back.png');

    await browser.keys(KEY.f10);
    await waitFor(browser, 'the sale on the server', async () => (await sales()).length === 1);
    const [stored] = await sales();
    expect(stored.sale.lines.map((l) => [l.productId, l.unitPrice, l.qty])).toEqual([
      [juice.id, 150, 2],
      [bread.id, 35, 1],
    ]);
    expect(stored.sale.total).toBe(150 * 2 + 35);

    // Escape closes the list and changes nothing; the receipt parked in its place is there.
    await browser.keys(KEY.f7);
    await waitFor(browser, 'the list', async () => (await count(browser, '.parked-receipt')) === 2);
    expect(
      await browser.execute(() =>
        [...document.querySelectorAll('.parked-receipt')].map((r) => r.children[2].textContent),
      ),
    ).toEqual(['19.99 сом', '410.00 сом']);
    await browser.keys(KEY.escape);
    await waitFor(browser, 'the list to close', async () => (await count(browser, '.parked-list')) === 0);
    expect(await receipt(browser)).toEqual([]);
  }, 180_000);
});
