import { describe, expect, it } from 'vitest';

import type { JournalEntry, RefundableSale } from '../core/types';
import {
  chosenReceipt,
  eraseFilter,
  moveChoice,
  openJournal,
  refundAmount,
  refundQuantities,
  shownReceipts,
  startRefund,
  stepQuantity,
  typeFilter,
  type RefundState,
} from './journal';

const entry = (saleUuid: string, refundOf: string | null = null): JournalEntry => ({
  saleUuid,
  timestamp: '2026-03-01T10:00:00Z',
  lines: 1,
  total: 10,
  paymentMethod: 'cash',
  status: 'pending',
  refundOf,
});

const journal = (...uuids: string[]) =>
  openJournal({ shift: null, previousId: null, nextId: null, receipts: uuids.map((u) => entry(u)) });

const sale = (...lines: { qty: number; left: number; unitPrice: number }[]): RefundableSale => ({
  saleUuid: 'aaaa1111-0000',
  timestamp: '2026-03-01T10:00:00Z',
  userId: 'u',
  deviceId: 'd',
  pointId: 'p',
  paymentMethod: 'cash',
  total: 0,
  status: 'pending',
  refundOf: null,
  lines: lines.map((l, i) => ({
    productId: `p${i}`,
    name: `Товар ${i}`,
    unitPrice: l.unitPrice,
    qty: l.qty,
    returned: l.qty - l.left,
    left: l.left,
  })),
});

describe('the quantity to return on a line', () => {
  const cases: { name: string; sold: number; left: number; keys: (1 | -1)[]; qty: number }[] = [
    { name: 'whole units go up one by one', sold: 3, left: 3, keys: [1, 1], qty: 2 },
    { name: 'not above what is left', sold: 3, left: 2, keys: [1, 1, 1, 1], qty: 2 },
    { name: 'not below 0', sold: 3, left: 3, keys: [-1, 1, -1, -1], qty: 0 },
    { name: 'nothing on a line already returned', sold: 2, left: 0, keys: [1], qty: 0 },
    { name: 'a weight is taken whole, never as a unit', sold: 0.5, left: 0.5, keys: [1, 1], qty: 0.5 },
    { name: 'a weight over a unit is taken whole too', sold: 1.25, left: 1.25, keys: [1], qty: 1.25 },
    { name: 'a weight puts back to 0 at once', sold: 1.25, left: 1.25, keys: [1, 1, -1], qty: 0 },
    { name: 'a weight partly returned gives what is left', sold: 0.75, left: 0.25, keys: [1], qty: 0.25 },
  ];
  it.each(cases)('$name', ({ sold, left, keys, qty }) => {
    let refund = startRefund(sale({ qty: sold, left, unitPrice: 10 }));
    for (const step of keys) refund = stepQuantity(refund, step);
    expect(refundQuantities(refund)).toEqual([qty]);
  });

  it('changes the chosen line only, and the total follows in whole tyiyn', () => {
    let refund: RefundState = startRefund(
      sale({ qty: 2, left: 2, unitPrice: 19.99 }, { qty: 0.5, left: 0.5, unitPrice: 320 }),
    );
    refund = stepQuantity(refund, 1);
    expect(refundQuantities(refund)).toEqual([1, 0]);
    refund = stepQuantity({ ...refund, chosen: 1 }, 1);
    expect(refundQuantities(refund)).toEqual([1, 0.5]);
    // 19.99 + half of 320, not the whole 320.
    expect(refundAmount(refund)).toBe(17999);
  });
});

describe('the journal list', () => {
  it('filters by the receipt number typed in hex digits, newest match chosen', () => {
    let state = journal('ab12cd34-1', '0f00aa11-2', 'AB99ffff-3');
    state = moveChoice(state, 2);
    expect(chosenReceipt(state)?.saleUuid).toBe('AB99ffff-3');
    state = typeFilter(state, 'a');
    state = typeFilter(state, 'B');
    expect(shownReceipts(state).map((r) => r.saleUuid)).toEqual(['ab12cd34-1', 'AB99ffff-3']);
    expect(state.chosen).toBe(0);
    // A letter that is not a hex digit is not a number's.
    expect(typeFilter(state, 'x')).toBe(state);
    state = typeFilter(state, '9');
    expect(shownReceipts(state).map((r) => r.saleUuid)).toEqual(['AB99ffff-3']);
    state = eraseFilter(state);
    expect(shownReceipts(state)).toHaveLength(2);
  });

  it('keeps the choice within the receipts shown, and has none without any', () => {
    let state = journal('a1', 'a2');
    state = moveChoice(state, -1);
    expect(state.chosen).toBe(0);
    state = moveChoice(state, 5);
    expect(chosenReceipt(state)?.saleUuid).toBe('a2');
    state = typeFilter(state, 'f');
    expect(chosenReceipt(state)).toBeNull();
    expect(moveChoice(state, 1).chosen).toBe(0);
  });
});
