import { describe, expect, it, vi } from 'vitest';

import { findByCode, indexCatalogue, matchQuery, normalizeCode } from './productSearch';
import type { Product } from '../core/types';

const product = (id: string, name: string, sku: string): Product => ({
  id,
  sku,
  name,
  category: 'x',
  price: 1,
  updatedAt: '2026-11-01T00:00:00Z',
});

const catalogue = [
  product('a', 'Молоко 3,2% 1 л', 'SKU-1000'),
  product('b', 'Чай чёрный «Пиала» 100 г', 'SKU-1001'),
  product('c', 'Ёлочная игрушка', '036000291452'),
  product('d', 'Кефир 2,5% 0,5 л', '4600000000017'),
  product('e', 'Шоколад МОЛОЧНЫЙ 90 г', 'SKU-1002'),
];
const index = indexCatalogue(catalogue);

describe('matching a typed query', () => {
  it.each([
    { query: 'мол', ids: ['a', 'e'] }, // part of a word, any case
    { query: 'МОЛОКО', ids: ['a'] },
    { query: 'черн', ids: ['b'] }, // ё in the name, е typed
    { query: 'чёрн', ids: ['b'] }, // ё typed
    { query: 'елоч', ids: ['c'] }, // capital Ё
    { query: 'sku-100', ids: ['a', 'b', 'e'] }, // SKU, any case
    { query: '2914', ids: ['c'] }, // inside a SKU
    { query: 'мол 90', ids: ['e'] }, // every word must occur
    { query: '  чай  ', ids: ['b'] },
    { query: 'хлеб', ids: [] },
    { query: 'лsku', ids: [] }, // a word never spans name and SKU
  ])('"$query" finds $ids', ({ query, ids }) => {
    const match = matchQuery(index, query);
    expect(match.products.map((p) => p.id)).toEqual(ids);
    expect(match.count).toBe(ids.length);
    expect(match.single?.id ?? null).toBe(ids.length === 1 ? ids[0] : null);
  });
});

describe('a catalogue indexed again', () => {
  it('makes keys for its new products only, and finds by the new names and codes', () => {
    const changed = { ...catalogue[1], name: 'Чай зелёный', sku: 'SKU-2001' };
    const next = [catalogue[0], changed, ...catalogue.slice(2)];
    const lower = vi.spyOn(String.prototype, 'toLowerCase');
    try {
      const again = indexCatalogue(next);
      expect(lower).toHaveBeenCalledTimes(1);
      expect(matchQuery(again, 'зелен').single).toBe(changed);
      expect(matchQuery(again, 'черн').count).toBe(0);
      expect(matchQuery(again, 'молоко').single).toBe(catalogue[0]);
      expect(findByCode(again, 'SKU-2001')).toBe(changed);
      expect(findByCode(again, 'SKU-1001')).toBeNull();
      expect(findByCode(index, 'SKU-1001')).toBe(catalogue[1]);
    } finally {
      lower.mockRestore();
    }
  });
});

describe('finding a scanned code', () => {
  it.each([
    { code: 'SKU-1001', id: 'b' },
    { code: '036000291452', id: 'c' }, // UPC-A as stored
    { code: '0036000291452', id: 'c' }, // the same code as EAN-13
    { code: '4600000000017', id: 'd' },
    { code: '600000000017', id: null }, // a leading digit other than 0 is part of the code
    { code: 'sku-1001', id: null }, // codes are exact
    { code: '123', id: null },
  ])('$code finds $id', ({ code, id }) => {
    expect(findByCode(index, code)?.id ?? null).toBe(id);
  });

  it('finds a product stored as EAN-13 by its UPC-A code', () => {
    const ean = indexCatalogue([product('z', 'Вода', '0012345678905')]);
    expect(findByCode(ean, '012345678905')?.id).toBe('z');
  });

  it.each([
    ['0036000291452', '036000291452'],
    ['036000291452', '036000291452'],
    [' 4600000000017 ', '4600000000017'],
    ['00360002914521', '00360002914521'],
  ])('normalizes %s to %s', (code, expected) => {
    expect(normalizeCode(code)).toBe(expected);
  });
});
