// @vitest-environment node
import { describe, expect, it } from 'vitest';

import { atCurrentPrices, type TakenBack } from './parkedPrices';
import type { CartLine, Product } from '../core/types';

function product(id: string, name: string, price: number): Product {
  return { id, sku: `sku-${id}`, name, category: 'Напитки', price, photoUrl: null, updatedAt: '2026-01-01' };
}
const tea = product('p1', 'Чай', 45.5);
const bread = product('p2', 'Хлеб', 30);
const salt = product('p3', 'Соль', 19.99);
const line = (p: Product, qty: number): CartLine => ({ productId: p.id, name: p.name, unitPrice: p.price, qty });

describe('a parked receipt at the prices of now', () => {
  const parked = [line(tea, 2), line(bread, 1), line(salt, 3)];
  it.each<[string, Product[], TakenBack]>([
    ['prices as parked: the lines as they were', [salt, bread, tea], { lines: parked, was: new Map(), dropped: [] }],
    [
      'a dearer and a cheaper product: the new prices, the old ones kept',
      [{ ...tea, price: 50 }, { ...bread, price: 28.5 }, salt],
      {
        lines: [line({ ...tea, price: 50 }, 2), line({ ...bread, price: 28.5 }, 1), line(salt, 3)],
        was: new Map([
          ['p1', 45.5],
          ['p2', 30],
        ]),
        dropped: [],
      },
    ],
    [
      'products gone from the catalogue: dropped and named, the rest in order',
      [salt, product('p9', 'Сахар', 60)],
      { lines: [line(salt, 3)], was: new Map(), dropped: ['Чай', 'Хлеб'] },
    ],
    [
      'a product renamed: its name of now',
      [{ ...tea, name: 'Чай чёрный' }, bread, salt],
      { lines: [line({ ...tea, name: 'Чай чёрный' }, 2), line(bread, 1), line(salt, 3)], was: new Map(), dropped: [] },
    ],
    ['no catalogue shown at all: nothing is known to be gone', [], { lines: parked, was: new Map(), dropped: [] }],
  ])('%s', (_case, catalogue, expected) => {
    expect(atCurrentPrices(parked, catalogue)).toEqual(expected);
  });
});

describe('weighings parked and taken back', () => {
  // The host keeps a line's qty but not the mark of a weighing: a fractional qty makes it one again.
  it('come back as lines of their own, the old price kept by each line', () => {
    const cheese = product('p7', 'Сыр', 1240);
    const back = atCurrentPrices(
      [line(cheese, 1.25), line(cheese, 0.8), line(tea, 2)],
      [{ ...cheese, price: 1300 }, tea],
    );
    expect(back.lines.map((l) => [l.key ?? l.productId, l.qty, l.unitPrice])).toEqual([
      ['p7#1', 1.25, 1300],
      ['p7#2', 0.8, 1300],
      ['p1', 2, 45.5],
    ]);
    expect(back.was).toEqual(
      new Map([
        ['p7#1', 1240],
        ['p7#2', 1240],
      ]),
    );
  });
});
