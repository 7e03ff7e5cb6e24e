import type { CartLine } from './types';

// A line of pieces is the product's only such line, known by its product id: a repeat adds to it.
// A line sold by weight (a scale's label, a weight typed) is a weighing of its own, never merged
// with another, and is known by a key of its own.

/** Whether a line is sold by weight: marked so, or (when the mark was lost) its qty is no whole number. */
export function isWeighed(line: CartLine): boolean {
  return line.weighed === true || !Number.isInteger(line.qty);
}

/** What tells a line from the others on the receipt: its product id, or a weighing's own key. */
export function lineKey(line: CartLine): string {
  return line.key ?? line.productId;
}
