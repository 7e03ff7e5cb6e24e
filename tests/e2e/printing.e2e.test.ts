// The receipt printer and the cash drawer in the real window, through a real CUPS scheduler of
// the test's own (cupsd from Debian's cups-daemon, in a temporary folder with its own
// configuration and socket). Its default destination is a raw queue on socket://127.0.0.1:<port>,
// where a listener keeps the bytes of each job as a network receipt printer would print them.
// It runs in its own network namespace (see CMakeLists.txt); KASSA_E2E_PRINTING=1 turns it on.
import { describe, expect, it } from 'vitest';

import { bytes, codePage, pulse, reset, slipText, useSlipPrinter, type Printer } from './cups';
import { startApp, type Browser, type RunningApp } from './harness';
import { control, signIn, text, useBackoffice, waitFor } from './support';

const enabled = process.env.KASSA_E2E_PRINTING === '1';
const KEY = { f4: '\uE034', f9: '\uE039', f10: '\uE03A' };

async function pay(browser: Browser, key: string) {
  await (await browser.$$('.product-card'))[0].click();
  await waitFor(browser, 'a line on the receipt', async () => (await browser.$$('.cart-line')).length === 1);
  await browser.keys(key);
  await waitFor(browser, 'the cart to empty', async () => (await browser.$$('.cart-line')).length === 0);
}

async function jobsArrive(printer: Printer, n: number, within: number): Promise<number> {
  const started = Date.now();
  while (printer.jobs.length < n && Date.now() - started < within) await new Promise((r) => setTimeout(r, 20));
  expect(printer.jobs).toHaveLength(n);
  return Date.now() - started;
}

describe.skipIf(!enabled)('receipt printer and cash drawer in the real window', () => {
  const { cups, printer } = useSlipPrinter();
  let app: RunningApp | undefined;
  useBackoffice(async () => {
    await app?.stop();
    app = undefined;
  });

  it('prints each sale, opens the drawer for cash only, reprints on F4, and never holds up a sale', async () => {
    app = await startApp({ env: cups.env });
    const { browser } = app;
    await signIn(browser, 'kassir', 'demo123');

    // Cash: the pulse, then the slip, within 3 seconds of the payment.
    await pay(browser, KEY.f9);
    expect(await jobsArrive(printer, 1, 3000)).toBeLessThan(3000);
    const cash = printer.jobs[0];
    expect(bytes(cash).startsWith(reset + pulse + codePage)).toBe(true);
    expect(slipText(cash)).toContain('Кассир: kassir');
    expect(slipText(cash)).toContain('наличные');
    expect(slipText(cash)).toContain('Товарный чек.');
    expect(slipText(cash)).toContain('-'.repeat(48) + '\n'); // no width set: 48 columns

    // Card: the slip without the pulse.
    await pay(browser, KEY.f10);
    await jobsArrive(printer, 2, 3000);
    expect(bytes(printer.jobs[1]).startsWith(reset + codePage)).toBe(true);
    expect(bytes(printer.jobs[1])).not.toContain(pulse);

    // F4: the card sale again, marked as a copy, without the pulse.
    await browser.keys(KEY.f4);
    await jobsArrive(printer, 3, 3000);
    const copy = slipText(printer.jobs[2]);
    expect(copy).toContain('КОПИЯ');
    expect(copy).toContain('карта');
    expect(bytes(printer.jobs[2])).not.toContain(pulse);

    // The printer switched off: the sale is paid and uploaded as usual, and the notice tells of
    // the slip within the deadline, leaving the banner alone.
    await printer.close();
    await pay(browser, KEY.f9);
    const sales = async () => (await control<unknown[]>('GET', 'sales')).length;
    await waitFor(browser, 'the upload', async () => (await sales()) === 3, 15_000);
    await waitFor(browser, 'the notice', async () => (await text(browser, '.print-notice')) !== '', 12_000);
    expect(await text(browser, '.print-notice')).toMatch(/^Чек не напечатан: /);
    expect(await browser.execute(() => document.querySelector('.error'))).toBeNull();
    await printer.open(printer.port);
  });

  it('reprints the last sale after a restart, from pos.sqlite', async () => {
    printer.jobs = [];
    app = await startApp({ env: cups.env });
    await signIn(app.browser, 'kassir', 'demo123');
    await pay(app.browser, KEY.f10);
    await jobsArrive(printer, 1, 3000);
    const { home } = app;
    await app.stop({ keepHome: true });
    app = await startApp({ env: cups.env, home });
    const { browser } = app;
    await waitFor(browser, 'the sales screen', async () => (await browser.$$('.product-card')).length > 0);
    await browser.keys(KEY.f4);
    await jobsArrive(printer, 2, 3000);
    const copy = slipText(printer.jobs[1]);
    expect(copy).toContain('КОПИЯ');
    // The header stored with the sale: the company and the cashier as the first slip had them.
    expect(copy).toContain('Зелвора');
    expect(copy).toContain('Кассир: kassir');
    expect(copy.split('Чек № ')[1].slice(0, 8)).toBe(slipText(printer.jobs[0]).split('Чек № ')[1].slice(0, 8));
  });
});
