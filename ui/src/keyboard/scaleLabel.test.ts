import { describe, expect, it } from 'vitest';

import { indexCatalogue } from './productSearch';
import { findScanned } from './scaleLabel';
import type { Product } from '../core/types';
import { formatAmount, lineAmount } from '../core/money';
import { weightQty } from '../core/weight';

const product = (id: string, sku: string): Product => ({
  id,
  sku,
  name: `Товар ${id}`,
  category: 'x',
  price: 99.99,
  updatedAt: '2026-11-01T00:00:00Z',
});

const index = indexCatalogue([
  product('cheese', '01234'), // the item code as printed, leading zeros kept
  product('grain', '7'), // the item code without its leading zeros
  product('sweets', '2204567'), // the prefix and the item code
  product('instore', '2000123012506'), // an in-store code starting with 2, whole
  product('meat', '45'),
]);

describe('reading a scanned code', () => {
  it.each([
    // The amount: unit price times the weight in kilograms, rounded once (99.99 is 99.98999…).
    { code: '2001234005005', id: 'cheese', thousandths: 500, amount: '49.99' }, // 49.99499…
    { code: '2000007004504', id: 'grain', thousandths: 450, amount: '45.00' }, // 00007 finds "7"; 44.9955
    { code: '2204567999991', id: 'sweets', thousandths: 99999, amount: '9998.90' }, // 99.999 kg
    { code: '2000045003330', id: 'meat', thousandths: 333, amount: '33.30' }, // 33.29667
    { code: '2000123012506', id: 'instore', thousandths: null }, // whole SKU first
    { code: '2000123012507', id: null, thousandths: null }, // wrong check digit
    { code: '2100123000005', id: null, thousandths: null }, // zero weight
    { code: '2712345012508', id: null, thousandths: null }, // item code that finds nothing
    { code: '4600000000017', id: null, thousandths: null }, // not a scale prefix
    { code: '200123400500', id: null, thousandths: null }, // twelve digits
  ])('$code gives $id ($thousandths)', ({ code, id, thousandths, amount }) => {
    const found = findScanned(index, code);
    expect(found === null ? null : found.product.id).toBe(id);
    if (found !== null) expect(found.thousandths).toBe(thousandths);
    if (found?.thousandths != null) {
      expect(formatAmount(lineAmount(found.product.price, weightQty(found.thousandths)))).toBe(amount);
    }
  });
});
