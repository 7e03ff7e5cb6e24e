// @vitest-environment node
import { describe, expect, it } from 'vitest';

import { addLine, cartTotal } from './cart';
import type { CartLine, Product } from '../core/types';

function product(id: string, name: string, price: number): Product {
  return { id, sku: `sku-${id}`, name, category: 'Напитки', price, photoUrl: null, updatedAt: '2026-01-01' };
}
const tea = product('p1', 'Чай', 45.5);
const bread = product('p2', 'Хлеб', 30);
const line = (p: Product, qty: number): CartLine => ({ productId: p.id, name: p.name, unitPrice: p.price, qty });

describe('addLine', () => {
  it.each<[string, Product[], CartLine[]]>([
    ['a first product makes one line', [tea], [line(tea, 1)]],
    ['new products go to the end', [tea, bread], [line(tea, 1), line(bread, 1)]],
    ['a repeat adds a unit to its line, in its place', [tea, bread, tea], [line(tea, 2), line(bread, 1)]],
  ])('%s', (_case, clicks, expected) => {
    expect(clicks.reduce(addLine, [])).toEqual(expected);
  });

  it('keeps the name and price a line was added with, and leaves the given cart alone', () => {
    const cart = [line(tea, 1)];
    const next = addLine(cart, { ...tea, name: 'Чай зелёный', price: 50 });
    expect(next).toEqual([line(tea, 2)]);
    expect(cart).toEqual([line(tea, 1)]);
  });
});

describe('cartTotal', () => {
  it.each<[string, CartLine[], number]>([
    ['an empty cart', [], 0],
    ['price times quantity, summed', [line(tea, 2), line(bread, 1)], 121],
  ])('%s', (_case, cart, total) => {
    expect(cartTotal(cart)).toBe(total);
  });
});
