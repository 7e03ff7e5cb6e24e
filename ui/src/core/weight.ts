// Goods sold by weight: a weight is counted in thousandths of the unit (grams of a kilogram) where
// it is read, typed or shown; on a line and on the wire it is the quantity's float (1.25 for
// 1,250 g), the nearest double to the decimal, as parsing "1.25" gives.

/** Thousandths of the unit: grams of a kilogram. */
export const perUnit = 1000;

/** The weights that may be keyed: 0.001 to 9,999. */
export const minWeight = 1;
export const maxWeight = 9999 * perUnit;

/** The quantity of a weight in thousandths: 1250 gives 1.25. */
export function weightQty(thousandths: number): number {
  return thousandths / perUnit;
}

/** A quantity's thousandths, to the nearest. */
export function qtyThousandths(qty: number): number {
  return Math.round(qty * perUnit);
}

/** A weight as shown and printed: three decimals ("1.250"). */
export function formatWeight(qty: number): string {
  const thousandths = qtyThousandths(qty);
  if (!Number.isSafeInteger(thousandths)) return qty.toFixed(3);
  const magnitude = Math.abs(thousandths);
  const rest = String(magnitude % perUnit).padStart(3, '0');
  return `${thousandths < 0 ? '-' : ''}${Math.floor(magnitude / perUnit)}.${rest}`;
}

/**
 * A weight typed before a product: digits, "." or ",", and up to three decimals. Its thousandths;
 * null when the text is no weight at all (plain digits, letters); 'refused' when it is written as a
 * weight but has more than three decimals or lies outside 0.001 to 9,999.
 */
export function parseWeight(text: string): number | 'refused' | null {
  const parts = /^(\d+)[.,](\d*)$/.exec(text);
  if (parts === null) return null;
  const [, whole, decimals] = parts;
  if (decimals.length > 3) return 'refused';
  const thousandths = Number(whole) * perUnit + Number(decimals.padEnd(3, '0'));
  return thousandths >= minWeight && thousandths <= maxWeight ? thousandths : 'refused';
}
