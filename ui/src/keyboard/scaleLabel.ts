// The label a counter scale prints for goods sold by weight: an EAN-13 code laid out as
// 2D PPPPP WWWWW C: a prefix from 20 to 29, the item's code, the weight in grams and the check
// digit. This layout is the common one of the region's label scales; its constants live here only.
import { findByCode, type CatalogueIndex } from './productSearch';
import type { Product } from '../core/types';

export const scaleLabelLayout = {
  length: 13,
  prefixFrom: 20,
  prefixTo: 29,
  /** The item code's digits, after the two of the prefix. */
  itemDigits: 5,
  /** The weight's digits, in grams, after the item code. */
  weightDigits: 5,
} as const;

export interface ScaleLabel {
  /** The prefix and the item code: the label's first seven digits. */
  prefixed: string;
  /** The item code, as printed (leading zeros kept). */
  item: string;
  grams: number;
}

/** Whether the last digit of an EAN-13 code is the check digit of the twelve before it. */
export function ean13CheckDigitOk(code: string): boolean {
  if (!/^\d{13}$/.test(code)) return false;
  let sum = 0;
  for (let i = 0; i < 12; i++) sum += Number(code[i]) * (i % 2 === 0 ? 1 : 3);
  return (10 - (sum % 10)) % 10 === Number(code[12]);
}

/** The label's parts, or null when the code is not a scale label with a weight. */
export function readScaleLabel(code: string): ScaleLabel | null {
  const { length, prefixFrom, prefixTo, itemDigits, weightDigits } = scaleLabelLayout;
  if (code.length !== length || !ean13CheckDigitOk(code)) return null;
  const prefix = Number(code.slice(0, 2));
  if (prefix < prefixFrom || prefix > prefixTo) return null;
  const item = code.slice(2, 2 + itemDigits);
  const grams = Number(code.slice(2 + itemDigits, 2 + itemDigits + weightDigits));
  if (grams === 0) return null;
  return { prefixed: code.slice(0, 2 + itemDigits), item, grams };
}

export interface ScannedItem {
  product: Product;
  /** Thousandths of the unit for a weighed item (grams of a kilogram), null for a piece. */
  thousandths: number | null;
}

/**
 * A scanned code: the product whose SKU is the whole code (always first, so in-store codes that
 * start with 2 keep working), else a scale label's item, found by its SKU: the item code, the item
 * code without its leading zeros, or the prefix and the item code.
 */
export function findScanned(index: CatalogueIndex, code: string): ScannedItem | null {
  const exact = findByCode(index, code);
  if (exact !== null) return { product: exact, thousandths: null };
  const label = readScaleLabel(code.trim());
  if (label === null) return null;
  const bare = label.item.replace(/^0+(?=\d)/, '');
  for (const sku of [label.item, bare, label.prefixed]) {
    const product = findByCode(index, sku);
    if (product !== null) return { product, thousandths: label.grams };
  }
  return null;
}
