// Cash at the counter in the real window: the amount received and the change, the shift report
// of two cashiers' cash and card sales, a close with a shortage, the next shift's opening float,
// and a restart that keeps the shift.

import { describe, expect, it } from 'vitest';

import { startApp, type Browser, type RunningApp } from './harness';
import { clickNth, count, screenshot, signIn, text, useBackoffice, waitFor } from './support';

const KEY = {
  enter: '\uE007',
  escape: '\uE00C',
  left: '\uE012',
  right: '\uE014',
  f2: '\uE032',
  f9: '\uE039',
  f10: '\uE03A',
};

// A person: one key at a time (digits wait out a scanner's gap before they count as typed).
async function typeSlowly(browser: Browser, keys: string) {
  for (const ch of keys) {
    await browser.keys(ch);
    await browser.pause(120);
  }
}

const cartSize = (browser: Browser) => count(browser, '.cart-line');

// Puts card `index` on the receipt and returns the receipt's total.
async function sellCard(browser: Browser, index: number): Promise<number> {
  await clickNth(browser, '.products-grid > .product-card', index);
  await waitFor(browser, 'the line', async () => (await cartSize(browser)) === 1);
  return Number((await text(browser, '.total')).replace(/[^\d.]/g, ''));
}

// The report's rows, label to value, with its headline, difference and notice.
async function report(browser: Browser): Promise<Record<string, string>> {
  return browser.execute(() => {
    const panel = document.querySelector('.shift-report');
    const out: Record<string, string> = {};
    if (panel === null) return out;
    for (const row of panel.querySelectorAll('.row')) {
      out[row.children[0].textContent ?? ''] = row.children[1].textContent ?? '';
    }
    out.title = panel.querySelector('h2')?.textContent ?? '';
    out.difference = panel.querySelector('.difference')?.textContent ?? '';
    out.notice = panel.querySelector('.error')?.textContent ?? '';
    return out;
  });
}

async function reportTitled(browser: Browser, title: string) {
  await waitFor(browser, `the report "${title}"`, async () => (await report(browser)).title === title);
  return report(browser);
}

const som = (n: number) => `${n.toFixed(2)} сом`;

describe('cash at the counter', () => {
  let app: RunningApp | undefined;
  useBackoffice(async () => {
    await app?.stop();
    app = undefined;
  });

  it('gives change, refuses an amount too small, reports and closes the shift, and keeps it over a restart', async () => {
    app = await startApp();
    let { browser } = app;
    await signIn(browser, 'kassir', 'demo123');
    const normal = await browser.execute(() => document.querySelector('.right-panel')!.innerHTML);

    // An amount too small: nothing is paid, the receipt and the amount stay.
    const first = await sellCard(browser, 0);
    await typeSlowly(browser, '1');
    await waitFor(browser, 'the hint', async () => (await text(browser, '.amount-hint')) === 'F9 — получено 1.00 сом');
    await browser.keys(KEY.f9);
    await waitFor(browser, 'the shortfall', async () => (await count(browser, '.tender.short')) === 1);
    expect(await text(browser, '.tender')).toBe(`Получено: 1.00 сом · Не хватает: ${som(first - 1)}`);
    await screenshot(browser, 'cash-too-small.png');
    expect(await cartSize(browser)).toBe(1);
    expect(await text(browser, '.search-query .query')).toBe('1');

    // Enough, with a comma: paid, the query clears, the change shows until the next product.
    await typeSlowly(browser, '000,5');
    await screenshot(browser, 'cash-amount-hint.png');
    await browser.keys(KEY.f9);
    await waitFor(browser, 'the change', async () => (await count(browser, '.tender:not(.short)')) === 1);
    const changeShown = await browser.execute(() => {
      const block = document.querySelector('.tender')!;
      const px = (selector: string) => parseFloat(getComputedStyle(document.querySelector(selector)!).fontSize);
      return {
        lines: [...block.children].map((line) => line.textContent),
        changeSize: px('.tender .change'),
        totalSize: px('.total'),
      };
    });
    expect(changeShown.lines).toEqual([
      `Сдача: ${som(1000.5 - first)}`,
      'Получено: 1000.50 сом',
      `Оплачено: ${som(first)}`,
    ]);
    // The change is the figure read across the counter: never smaller than the total.
    expect(changeShown.changeSize).toBeGreaterThanOrEqual(changeShown.totalSize);
    expect(await cartSize(browser)).toBe(0);
    expect(await count(browser, '.search-query')).toBe(0);
    await screenshot(browser, 'cash-change.png');

    // A card sale; the next product takes the change away, and the panel is as it always was.
    const card = await sellCard(browser, 1);
    expect(await count(browser, '.tender')).toBe(0);
    await browser.keys(KEY.f10);
    await waitFor(browser, 'the card sale', async () => (await cartSize(browser)) === 0);
    expect(await browser.execute(() => document.querySelector('.right-panel')!.innerHTML)).toBe(normal);

    // A second cashier sells for cash with no amount typed, as before.
    await (await browser.$('button=Выйти')).click();
    await signIn(browser, 'kassir2', 'demo456');
    const second = await sellCard(browser, 2);
    await (await browser.$('button=Оплата наличными')).click();
    await waitFor(browser, 'the cash sale', async () => (await cartSize(browser)) === 0);
    expect(await count(browser, '.tender')).toBe(0);

    // The report: both cashiers, cash and card, shown only while open.
    expect(await count(browser, '.shift-report')).toBe(0);
    await browser.keys(KEY.f2);
    let shown = await reportTitled(browser, 'Текущая смена');
    const cash = first + second;
    expect(shown).toMatchObject({
      Продаж: '3',
      Наличными: som(cash),
      Картой: som(card),
      Всего: som(cash + card),
      'Начальная сумма': som(0),
      'Наличных должно быть': som(cash),
      'Кассир kassir': `2 · ${som(first + card)}`,
      'Кассир kassir2': `1 · ${som(second)}`,
    });
    await screenshot(browser, 'shift-report.png');

    // Keys under the report do nothing: F9 pays nothing, letters start no query.
    await typeSlowly(browser, 'ab');
    expect(await count(browser, '.search-query')).toBe(0);
    // Nor clicks: the report covers the screen, so a click aimed at a card or at "Выйти" lands on
    // its cover.
    const clickAt = async (aimed: string) => {
      await browser
        .action('pointer')
        .move({ origin: await browser.$(aimed) })
        .down()
        .up()
        .perform();
      await browser.pause(500);
    };
    await clickAt('.products-grid > .product-card');
    expect(await cartSize(browser)).toBe(0);
    await clickAt('button=Выйти');
    expect(await count(browser, '.login-screen')).toBe(0);
    expect(await count(browser, '.shift-report')).toBe(1);

    // A close with a shortage of 10.
    await typeSlowly(browser, String(cash - 10));
    await browser.keys(KEY.enter);
    shown = await reportTitled(browser, 'Смена № 1');
    expect(shown.difference).toBe('Недостача: 10.00 сом');
    expect(shown.Пересчитано).toBe(som(cash - 10));
    await screenshot(browser, 'shift-closed.png');

    // The next shift has no sales yet: its opening float.
    await browser.keys(KEY.right);
    shown = await reportTitled(browser, 'Текущая смена');
    expect(shown.Продаж).toBe('0');
    await typeSlowly(browser, '500');
    await screenshot(browser, 'shift-float.png');
    await browser.keys(KEY.enter);
    await waitFor(browser, 'the float', async () => (await report(browser))['Начальная сумма'] === som(500));
    await browser.keys(KEY.escape);
    await waitFor(browser, 'the report to close', async () => (await count(browser, '.shift-report')) === 0);

    // One sale in the new shift, then a restart: the shift is still open with its float and sale.
    const third = await sellCard(browser, 0);
    await browser.keys(KEY.f9);
    await waitFor(browser, 'the sale', async () => (await cartSize(browser)) === 0);
    await app.stop({ keepHome: true });
    app = await startApp({ home: app.home });
    browser = app.browser;
    await waitFor(browser, 'the sales screen', async () => (await count(browser, '.product-card')) > 0);
    await browser.keys(KEY.f2);
    shown = await reportTitled(browser, 'Текущая смена');
    expect(shown).toMatchObject({ Продаж: '1', 'Начальная сумма': som(500), 'Наличных должно быть': som(500 + third) });
    await browser.keys(KEY.left);
    shown = await reportTitled(browser, 'Смена № 1');
    expect(shown.difference).toBe('Недостача: 10.00 сом');
  }, 180_000);
});
