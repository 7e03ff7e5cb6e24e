// @vitest-environment node
import { describe, expect, it } from 'vitest';

import type { CartLine, Product } from '../core/types';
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

const run = (actions: ReceiptAction[], from: Receipt = emptyReceipt) => actions.reduce(receiptReducer, from);
// "a2 b1*": the lines with their quantities, the selected one starred.
function shown(receipt: Receipt): string {
  return receipt.lines.map((l) => `${l.productId}${l.qty}${l.productId === receipt.selected ? '*' : ''}`).join(' ');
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
