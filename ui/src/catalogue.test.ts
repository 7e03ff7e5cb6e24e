import { describe, expect, it } from 'vitest';

import { mergeCatalogue, sameProduct } from './catalogue';
import type { Product } from './types';

const product = (id: string, extra: Partial<Product> & Record<string, unknown> = {}): Product =>
  ({ id, name: `Товар ${id}`, price: 10, sku: `SKU-${id}`, ...extra }) as Product;

describe('sameProduct', () => {
  it.each([
    {
      what: 'the same values in another key order',
      b: { sku: 'SKU-a', price: 10, name: 'Товар a', id: 'a' },
      same: true,
    },
    { what: 'another price', b: product('a', { price: 11 }), same: false },
    { what: 'a price as text', b: { ...product('a'), price: '10' }, same: false },
    { what: 'a key more', b: product('a', { photoUrl: null }), same: false },
    { what: 'a key fewer', b: { id: 'a', name: 'Товар a', price: 10 }, same: false },
  ])('$what: $same', ({ b, same }) => {
    expect(sameProduct(product('a'), b as Product)).toBe(same);
  });

  it('compares nested values by content', () => {
    expect(sameProduct(product('a', { tags: ['x'] }), product('a', { tags: ['x'] }))).toBe(true);
    expect(sameProduct(product('a', { tags: ['x'] }), product('a', { tags: ['y'] }))).toBe(false);
  });
});

describe('mergeCatalogue', () => {
  const shown = [product('a'), product('b'), product('c')];

  it('keeps the list on screen when nothing changed', () => {
    expect(
      mergeCatalogue(
        shown,
        shown.map((p) => ({ ...p })),
      ),
    ).toBe(shown);
  });

  it.each([
    { what: 'a changed price', fetched: [product('a'), product('b', { price: 12 }), product('c')], kept: ['a', 'c'] },
    { what: 'a new product', fetched: [...shown.map((p) => ({ ...p })), product('d')], kept: ['a', 'b', 'c'] },
    { what: 'a removed product', fetched: [product('a'), product('c')], kept: ['a', 'c'] },
    { what: 'another order', fetched: [product('c'), product('a'), product('b')], kept: ['c', 'a', 'b'] },
    { what: 'an empty catalogue', fetched: [], kept: [] },
  ])('takes the fetched list with the unchanged objects kept: $what', ({ fetched, kept }) => {
    const merged = mergeCatalogue(shown, fetched);
    expect(merged).not.toBe(shown);
    expect(merged).toEqual(fetched);
    expect(merged.filter((p) => shown.includes(p)).map((p) => p.id)).toEqual(kept);
  });
});
