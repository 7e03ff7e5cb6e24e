// @vitest-environment node
import { describe, expect, it } from 'vitest';

import type { Product } from '../core/types';
import { createSearchStore, missNoticeMs } from './searchStore';

const tea: Product = { id: 'p1', sku: '4600000000011', name: 'Чай', category: 'c', price: 45.5, updatedAt: 't' };

function storeWithClock() {
  const timers: { run: () => void; at: number }[] = [];
  const store = createSearchStore(
    (run, ms) => timers.push({ run, at: ms }),
    () => {},
  );
  store.setCatalogue([tea]);
  return { store, timers };
}

describe('a quantity keyed before the product', () => {
  it.each<[string, string, number | null, string | null]>([
    ['digits then * set it', '3', 3, null],
    ['leading zeros are digits', '007', 7, null],
    ['the largest', '9999', 9999, null],
    ['0 is refused with a notice', '0', null, '0'],
    ['more than 9,999 is refused', '10000', null, '10000'],
    ['far more is refused too', '123456789012345678901234', null, '123456789012345678901234'],
  ])('%s', (_case, typed, quantity, refused) => {
    const { store } = storeWithClock();
    store.type(typed);
    expect(store.keyQuantity()).toBe(true);
    expect(store.state()).toMatchObject({ query: '', quantity, refusedQuantity: refused });
  });

  it.each(['чай', '3a', '1.5.2', '.5', '-2', ''])('leaves a query of other than a quantity alone: %j', (typed) => {
    const { store } = storeWithClock();
    store.type(typed);
    expect(store.keyQuantity()).toBe(false);
    expect(store.state()).toMatchObject({ query: typed, quantity: null, refusedQuantity: null });
  });

  // A weight: digits, "." or ",", up to three decimals; from 0.001 to 9,999.
  it.each<[string, string, number | null, string | null]>([
    ['three decimals', '0.456', 456, null],
    ['a comma, one decimal', '1,5', 1500, null],
    ['no decimals after the point', '2.', 2000, null],
    ['the lightest', '0.001', 1, null],
    ['the heaviest', '9999.000', 9999000, null],
    ['a whole weight is still a weight', '2.000', 2000, null],
    ['a fourth decimal is refused', '0.4567', null, '0.4567'],
    ['nothing at all is refused', '0.000', null, '0.000'],
    ['over 9,999 is refused', '9999.001', null, '9999.001'],
  ])('a weight typed: %s', (_case, typed, thousandths, refused) => {
    const { store } = storeWithClock();
    store.type(typed);
    expect(store.keyQuantity()).toBe(true);
    expect(store.state()).toMatchObject({ query: '', weighed: thousandths !== null, refusedQuantity: refused });
    expect(store.takeKeyed()).toEqual(
      thousandths === null ? { weighed: false, qty: 1 } : { weighed: true, thousandths },
    );
    expect(store.takeKeyed()).toEqual({ weighed: false, qty: 1 });
  });

  it('is used up by the product it goes with, and cleared with the query', () => {
    const { store } = storeWithClock();
    store.type('3');
    store.keyQuantity();
    store.type('ча');
    expect(store.state()).toMatchObject({ query: 'ча', quantity: 3 });
    expect(store.takeQuantity()).toBe(3);
    expect(store.takeQuantity()).toBe(1);
    store.type('2');
    store.keyQuantity();
    store.clear();
    expect(store.state()).toMatchObject({ query: '', quantity: null });
  });

  it('a refused quantity drops the one keyed before, and its notice goes after a while', () => {
    const { store, timers } = storeWithClock();
    store.type('4');
    store.keyQuantity();
    store.type('0');
    store.keyQuantity();
    expect(store.state()).toMatchObject({ quantity: null, refusedQuantity: '0' });
    // One notice at a time: an unknown code replaces it.
    expect(store.scan('123')).toBeNull();
    expect(store.state()).toMatchObject({ missedCode: '123', refusedQuantity: null });
    expect(timers.at(-1)?.at).toBe(missNoticeMs);
    timers.at(-1)?.run();
    expect(store.state()).toMatchObject({ missedCode: null, refusedQuantity: null });
  });
});
