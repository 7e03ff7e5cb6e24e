// The shift's receipts and a refund in the real window, against the fake back office and a real
// CUPS scheduler (see cups.ts): a copy from the journal without the drawer, a refund of one line
// uploaded as a sale with a negative quantity and total, its slip with the drawer pulse, a second
// refund of the same line refused, and the shift report's figures. It runs in its own network
// namespace (see CMakeLists.txt); KASSA_E2E_PRINTING=1 turns it on.
import { describe, expect, it } from 'vitest';

import { bytes, pulse, slipText, useSlipPrinter, type Printer } from './cups';
import { invoke, startApp, type Browser, type RunningApp } from './harness';
import { clickNth, control, count, screenshot, signIn, text, useBackoffice, waitFor } from './support';

const enabled = process.env.KASSA_E2E_PRINTING === '1';
const KEY = {
  enter: '\uE007',
  escape: '\uE00C',
  down: '\uE015',
  f2: '\uE032',
  f3: '\uE033',
  f4: '\uE034',
  f9: '\uE039',
};

interface UploadedSale {
  saleUuid: string;
  paymentMethod: string;
  total: number;
  lines: { productId: string; unitPrice: number; qty: number }[];
}

const uploaded = async () => (await control<{ sale: UploadedSale }[]>('GET', 'sales')).map((entry) => entry.sale);

async function jobsArrive(printer: Printer, n: number) {
  const until = Date.now() + 5000;
  while (printer.jobs.length < n && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
  expect(printer.jobs).toHaveLength(n);
}

// The shown rows of a list, each as the texts of its cells.
function rows(browser: Browser, selector: string): Promise<string[][]> {
  return browser.execute(
    (s: string) =>
      [...document.querySelectorAll(s)].map((row) => [...row.children].map((cell) => cell.textContent ?? '')),
    selector,
  );
}

// The shift report's rows, label to value.
function report(browser: Browser): Promise<Record<string, string>> {
  return browser.execute(() => {
    const out: Record<string, string> = {};
    for (const row of document.querySelectorAll('.shift-report .row')) {
      out[row.children[0].textContent ?? ''] = row.children[1].textContent ?? '';
    }
    return out;
  });
}

const som = (n: number) => `${n.toFixed(2)} сом`;

describe.skipIf(!enabled)('the shift journal and refunds in the real window', () => {
  const { cups, printer } = useSlipPrinter();
  let app: RunningApp | undefined;
  useBackoffice(async () => {
    await app?.stop();
    app = undefined;
  });

  it('copies a receipt without the drawer, refunds one line once, and the report counts it', async () => {
    app = await startApp({ env: cups.env });
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');

    // A cash sale of two of the first product and one of the second.
    await clickNth(browser, '.products-grid > .product-card', 0);
    await clickNth(browser, '.products-grid > .product-card', 0);
    await clickNth(browser, '.products-grid > .product-card', 1);
    await waitFor(browser, 'two lines', async () => (await count(browser, '.cart-line')) === 2);
    await browser.keys(KEY.f9);
    await waitFor(browser, 'the payment', async () => (await count(browser, '.cart-line')) === 0);
    await jobsArrive(printer, 1);
    await waitFor(browser, 'the upload', async () => (await uploaded()).length === 1, 15_000);
    const [sale] = await uploaded();
    const number = sale.saleUuid.slice(0, 8).toUpperCase();
    const price = sale.lines[0].unitPrice;

    // F3: the shift's receipts, the sale on the server.
    await browser.keys(KEY.f3);
    await waitFor(browser, 'the journal', async () => (await count(browser, '.journal-receipt')) === 1);
    const [row] = await rows(browser, '.journal-receipt');
    expect(row).toContain(number);
    expect(row).toContain('2 поз.');
    expect(row).toContain('отправлен');
    expect(row).toContain('наличные');

    // It takes the pointer too: a click aimed at a card or at "Выйти" lands on its backdrop.
    for (const aimed of ['.products-grid > .product-card', 'button=Выйти']) {
      await browser
        .action('pointer')
        .move({ origin: await browser.$(aimed) })
        .down()
        .up()
        .perform();
    }
    await browser.pause(500);
    expect(await count(browser, '.cart-line')).toBe(0);
    expect(await count(browser, '.journal-receipt')).toBe(1);

    // F4: the chosen receipt again, marked as a copy, without the drawer pulse.
    await browser.keys(KEY.f4);
    await jobsArrive(printer, 2);
    expect(slipText(printer.jobs[1])).toContain('КОПИЯ');
    expect(slipText(printer.jobs[1])).toContain(`Чек № ${number}`);
    expect(bytes(printer.jobs[1])).not.toContain(pulse);

    // Enter: the refund of the chosen sale; one of the first line.
    await browser.keys(KEY.enter);
    await waitFor(browser, 'the refund view', async () => (await count(browser, '.refund-line')) === 2);
    expect(await text(browser, '.journal h2')).toBe(`Возврат по чеку № ${number}`);
    await browser.keys('+');
    await waitFor(
      browser,
      'the amount to pay back',
      async () => (await text(browser, '.refund-total')) === `К возврату: ${som(price)}`,
    );
    await screenshot(browser, 'refund.png');
    await browser.keys(KEY.enter);

    // Back in the list: the sum to hand over, the slip with the pulse, the refund uploaded as a
    // sale of its own with a negative quantity and total.
    await waitFor(browser, 'the refund in the list', async () => (await count(browser, '.journal-receipt')) === 2);
    expect(await text(browser, '.journal-notice')).toBe(`Выдать: ${som(price)}`);
    await jobsArrive(printer, 3);
    expect(bytes(printer.jobs[2])).toContain(pulse);
    expect(slipText(printer.jobs[2])).toContain('ВОЗВРАТ');
    expect(slipText(printer.jobs[2])).toContain(`По чеку № ${number}`);
    await waitFor(browser, 'the refund uploaded', async () => (await uploaded()).length === 2, 15_000);
    const refund = (await uploaded())[1];
    expect(refund.saleUuid).not.toBe(sale.saleUuid);
    expect(refund.paymentMethod).toBe('cash');
    expect(refund.lines).toEqual([{ ...sale.lines[0], qty: -1 }]);
    expect(refund.total).toBe(-price);
    const [refundRow] = await rows(browser, '.journal-receipt');
    expect(refundRow).toContain(`возврат по № ${number}`);
    await screenshot(browser, 'journal.png');

    // The same line once more: the view offers what is left (one), and a refund of two more
    // recorded behind its back is refused by the host, nothing queued.
    await browser.keys(KEY.down);
    await browser.keys(KEY.enter);
    await waitFor(browser, 'the refund view again', async () => (await count(browser, '.refund-line')) === 2);
    expect((await rows(browser, '.refund-line'))[0]).toContain('можно вернуть 1');
    const refused = await invoke(browser, 'insert_refund', {
      refund: {
        saleUuid: 'refund-of-too-much',
        timestamp: new Date().toISOString(),
        userId: 'u',
        deviceId: 'd',
        pointId: 'p',
      },
      saleUuid: sale.saleUuid,
      quantities: [2, 0],
    });
    expect(refused.ok).toBe(false);
    expect(String(refused.value)).toContain('можно вернуть не больше 1');
    await browser.keys(['+', '+']);
    await browser.keys(KEY.enter);
    await waitFor(browser, 'the second refund', async () => (await count(browser, '.journal-receipt')) === 3);
    await browser.keys(KEY.down);
    await browser.keys(KEY.down);
    await browser.keys(KEY.enter);
    await waitFor(browser, 'the refund view a third time', async () => (await count(browser, '.refund-line')) === 2);
    expect((await rows(browser, '.refund-line'))[0]).toContain('можно вернуть 0');
    await browser.keys('+');
    await browser.keys(KEY.enter);
    await browser.pause(500);
    expect(await count(browser, '.refund-line')).toBe(2);
    await waitFor(browser, 'both refunds uploaded', async () => (await uploaded()).length === 3, 15_000);
    expect((await uploaded()).map((s) => s.lines[0]?.qty)).toEqual([2, -1, -1]);

    // The report: the sales net of the refunds, the cash refunds apart and off the drawer.
    await browser.keys(KEY.escape);
    await browser.keys(KEY.escape);
    await waitFor(browser, 'the journal to close', async () => (await count(browser, '.journal')) === 0);
    await browser.keys(KEY.f2);
    await waitFor(browser, 'the report', async () => (await report(browser))['Возвраты наличными'] !== undefined);
    const net = sale.total - 2 * price;
    expect(await report(browser)).toMatchObject({
      Продаж: '1',
      Наличными: som(net),
      'Возвраты наличными': som(2 * price),
      'Возвраты картой': som(0),
      'Наличных должно быть': som(net),
    });
  });
});
