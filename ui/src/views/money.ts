// Amounts are shown with two decimals, rounded from the exact double value with an exact half
// going away from zero, "." as the decimal point and no digit grouping.
//
// Number.prototype.toFixed works on the exact binary value and breaks a tie towards the larger
// integer, which is "away from zero" for non-negative numbers only; negatives are formatted by
// symmetry. Above 1e21 toFixed switches to exponent notation, but every double that large is a
// whole number, so its integer digits are written out instead.
export function formatMoney(value: number): string {
  if (!Number.isFinite(value)) return String(value);
  const magnitude = Math.abs(value);
  const digits = magnitude < 1e21 ? magnitude.toFixed(2) : `${BigInt(magnitude).toString()}.00`;
  // A value that rounds to nothing is shown without a sign ("0.00", never "-0.00").
  return value < 0 && digits !== '0.00' ? `-${digits}` : digits;
}

// An amount followed by the currency suffix.
export function formatSom(value: number): string {
  return `${formatMoney(value)} сом`;
}
