// @vitest-environment node
import { describe, expect, it } from 'vitest';

import type { CartLine, Product, Tender } from '../core/types';
import type { Tyiyn } from '../core/money';
import { lineKey } from './cart';
import { currentLine, emptyReceipt, receiptReducer, type Receipt, type ReceiptAction } from './receipt';

function product(id: string, price: number): Product {
  return { id, sku: `sku-${id}`, name: id, category: 'c', price, photoUrl: null, updatedAt: 't' };
}
const a = product('a', 10);
const b = product('b', 2.5);
const c = product('c', 1);
const add = (p: Product, qty = 1): ReceiptAction => ({ type: 'add', product: p, qty });
const more: ReceiptAction = { type: 'step', delta: 1 };
const less: ReceiptAction = { type: 'step', delta: -1 };
const remove: ReceiptAction = { type: 'remove' };
const up: ReceiptAction = { type: 'select', step: -1 };
const down: ReceiptAction = { type: 'select', step: 1 };
const unselect: ReceiptAction = { type: 'unselect' };
const line = (id: string): CartLine => ({ productId: id, name: id, unitPrice: 1, qty: 1 });

const run = (actions: ReceiptAction[], from: Receipt = emptyReceipt) => actions.reduce(receiptReducer, from);
// "a2 b1*": the lines with their quantities, the selected one starred.
function shown(receipt: Receipt): string {
  return receipt.lines.map((l) => `${l.productId}${l.qty}${lineKey(l) === receipt.selected ? '*' : ''}`).join(' ');
}

describe('the receipt at the counter', () => {
  it.each<[string, ReceiptAction[], string]>([
    ['a quantity goes on one line', [add(a, 3), add(b), add(a, 2)], 'a5 b1'],
    ['a double scan corrected with -', [add(a), add(b), add(b), less], 'a1 b1'],
    ['+ and - change the line changed last, not the last line', [add(a), add(b), add(a), more], 'a3 b1'],
    ['a line that reaches 0 goes', [add(a), add(b), less], 'a1'],
    [
      'with the line changed last gone, the last line is current',
      [add(a), add(b), add(c), add(b), less, less, more],
      'a1 c2',
    ],
    ['Delete removes the current line', [add(a), add(b, 4), remove], 'a1'],
    ['the first ↑ or ↓ selects the current line', [add(a), add(b), add(a), down], 'a2* b1'],
    ['↑ and ↓ move the selection and stop at the ends', [add(a), add(b), add(c), up, up, up, up], 'a1* b1 c1'],
    ['↓ stops at the last line', [add(a), add(b), up, down, down], 'a1 b1*'],
    ['keys change the selected line', [add(a), add(b), up, up, more, more], 'a3* b1'],
    ['a selected line that goes passes the selection to the next', [add(a), add(b), add(c), up, up, remove], 'a1 c1*'],
    ['…or to the one before when it was the last', [add(a), add(b), down, less], 'a1*'],
    ['the last line gone ends the selection', [add(a), down, remove], ''],
    [
      'Escape ends the selection, and + acts on the line changed last again',
      [add(a), add(b), up, unselect, more],
      'a1 b2',
    ],
    ['a product added keeps the selection where it is', [add(a), down, add(b)], 'a1* b1'],
    ['keys on an empty receipt do nothing', [more, less, remove, up, down], ''],
  ])('%s', (_case, actions, expected) => {
    expect(shown(run(actions))).toBe(expected);
  });

  it('keeps the name and unit price a line came with, and leaves the old receipt alone', () => {
    const recalled: CartLine[] = [{ productId: 'a', name: 'Чай', unitPrice: 9, qty: 1 }];
    const before = run([{ type: 'replace', lines: recalled }]);
    const after = run([add({ ...a, name: 'Чай зелёный', price: 12 }, 2), more], before);
    expect(after.lines).toEqual([{ productId: 'a', name: 'Чай', unitPrice: 9, qty: 4 }]);
    expect(before.lines).toEqual(recalled);
  });

  it('a new receipt has nothing selected and no line changed last', () => {
    const receipt = run([
      add(a),
      add(b),
      up,
      { type: 'replace', lines: [{ productId: 'c', name: 'c', unitPrice: 1, qty: 1 }] },
    ]);
    expect(receipt.selected).toBeNull();
    expect(currentLine(receipt)).toBe('c');
  });
});

describe('weighings on the receipt', () => {
  const weigh = (p: Product, thousandths: number): ReceiptAction => ({ type: 'weighed', product: p, thousandths });
  it.each<[string, ReceiptAction[], string]>([
    ['each weighing is a line of its own', [weigh(a, 1250), weigh(a, 800)], 'a1.25 a0.8'],
    ['a whole kilogram is a weighing too', [weigh(a, 2000), weigh(a, 2000)], 'a2 a2'],
    ['pieces of the product keep a line apart', [weigh(a, 500), add(a), weigh(a, 250), add(a)], 'a0.5 a2 a0.25'],
    ['+ and - leave a weighing as it is', [add(b), weigh(a, 500), more, less, less], 'b1 a0.5'],
    ['Delete removes the weighing, the other stays', [weigh(a, 1250), weigh(a, 800), remove], 'a1.25'],
    ['the selection moves between weighings of one product', [weigh(a, 1250), weigh(a, 800), up, up, remove], 'a0.8*'],
    ['+ on pieces after a weighing of the same product', [add(a), weigh(a, 500), up, up, more], 'a2* a0.5'],
  ])('%s', (_case, actions, expected) => {
    expect(shown(run(actions))).toBe(expected);
  });

  it('+ on a weighing changes nothing, so a shortfall shown stays', () => {
    const short: Tender = { received: 100 as Tyiyn, missing: 400 as Tyiyn };
    const tried = run([weigh(a, 500), { type: 'tender', tender: short }]);
    expect(run([more], tried)).toBe(tried);
  });
});

describe('the cash received for a receipt', () => {
  const change: Tender = { received: 10000 as Tyiyn, change: 1000 as Tyiyn };
  const short: Tender = { received: 500 as Tyiyn, missing: 750 as Tyiyn };
  const paid = run([add(a), { type: 'replace', lines: [], tender: change }]);
  const tried = run([add(a), add(b), up, { type: 'tender', tender: short }]);

  it.each<[string, Receipt, ReceiptAction[], Tender | null]>([
    ['shows after the payment', paid, [], change],
    ['ends with the next product', paid, [add(a)], null],
    ['ends with a parked receipt taken back', paid, [{ type: 'replace', lines: [line('c')] }], null],
    ['ends with clearing', paid, [{ type: 'replace', lines: [] }], null],
    ['stays while keys change nothing on an empty receipt', paid, [more, less, remove, up, unselect], change],
    ['a shortfall shows', tried, [], short],
    ['…and ends with +', tried, [more], null],
    ['…and with -', tried, [less], null],
    ['…and with Delete', tried, [remove], null],
    ['…and with parking (the receipt is handed over)', tried, [{ type: 'replace', lines: [] }], null],
    ['…but not with a move of the selection', tried, [down, unselect], short],
    ['…and a new shortfall replaces it', tried, [{ type: 'tender', tender: change }], change],
  ])('%s', (_case, from, actions, tender) => {
    expect(run(actions, from).tender).toEqual(tender);
  });
});
