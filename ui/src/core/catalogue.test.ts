import { describe, expect, it } from 'vitest';

import { applyCatalogueUpdate, mergeCatalogue, sameProduct, sameStoredCatalogue, type ShownList } from './catalogue';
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

describe('applyCatalogueUpdate', () => {
  const p = (id: string, price: number) => product(id, { price });
  const a = p('a', 10);
  const b = p('b', 20);
  const c = p('c', 30);
  const shown: ShownList = { products: [a, b, c], version: 4 };
  const b2 = p('b', 25);
  const d = p('d', 40);

  it.each([
    ['the same list keeps it and takes the number', { version: 4, since: 4, same: true }, [a, b, c], 4],
    ['a change in place replaces the product, in its place', { version: 5, since: 4, changed: [b2] }, [a, b2, c], 5],
    [
      'a new order takes the ids in it, new and changed products from the update',
      { version: 5, since: 4, changed: [d, b2], order: ['c', 'd', 'b'] },
      [c, d, b2],
      5,
    ],
    ['an order that drops products drops them', { version: 5, since: 4, changed: [], order: ['c'] }, [c], 5],
    [
      'changes made against another list leave it, without a number',
      { version: 5, since: 3, changed: [b2] },
      [a, b, c],
      null,
    ],
    ['changes made against none leave it, without a number', { version: 5, since: null, same: true }, [a, b, c], null],
    [
      'an order naming a product neither shown nor sent leaves it, without a number',
      { version: 5, since: 4, changed: [], order: ['a', 'x'] },
      [a, b, c],
      null,
    ],
    [
      'a whole list is merged, whatever it was made against',
      { version: 9, since: null, products: [p('a', 10), d] },
      [a, d],
      9,
    ],
  ])('%s', (_, update, products, version) => {
    const next = applyCatalogueUpdate(shown, update);
    expect(next).toEqual({ products, version });
    // Unchanged products keep their objects, so their cards are not drawn again.
    next.products.forEach((q) => {
      const old = shown.products.find((o) => o.id === q.id);
      if (old !== undefined && sameProduct(old, q)) expect(q).toBe(old);
    });
  });
});
