import { describe, expect, it } from 'vitest';

import { mergeCatalogue, sameProduct, sameStoredCatalogue } from './catalogue';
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

describe('sameStoredCatalogue', () => {
  const stored = (id: string, extra: Partial<Product> = {}): Product => ({
    id,
    sku: `SKU-${id}`,
    name: `Товар ${id}`,
    category: 'Хлеб',
    price: 10,
    photoUrl: null,
    updatedAt: 't',
    ...extra,
  });
  const cached = [stored('a'), stored('b'), stored('c')];

  it.each([
    { what: 'the same products in another order', fetched: [stored('c'), stored('a'), stored('b')], same: true },
    {
      what: 'fields the cache does not keep, and no photo as an absent key',
      fetched: cached.map((p) => ({ ...p, stock: 3, photoUrl: undefined })),
      same: true,
    },
    { what: 'a changed price', fetched: [stored('a'), stored('b', { price: 11 }), stored('c')], same: false },
    {
      what: 'a photo where there was none',
      fetched: [stored('a', { photoUrl: 'https://x/a.png' }), stored('b'), stored('c')],
      same: false,
    },
    { what: 'one product fewer', fetched: [stored('a'), stored('b')], same: false },
    { what: 'another product instead of one', fetched: [stored('a'), stored('b'), stored('d')], same: false },
    { what: 'one product twice instead of another', fetched: [stored('a'), stored('a'), stored('b')], same: false },
  ])('$what: $same', ({ fetched, same }) => {
    expect(sameStoredCatalogue(cached, fetched as Product[])).toBe(same);
  });

  it('never takes a list with a repeated product for what the cache holds', () => {
    const repeated = [stored('a'), stored('a'), stored('b')];
    expect(sameStoredCatalogue(repeated, [stored('a'), stored('b'), stored('b')])).toBe(false);
  });
});
