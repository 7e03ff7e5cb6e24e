// Money on the interface side. An amount is counted in whole tyiyn (hundredths of a som) from the
// moment it is read (a price times a quantity, a total, an amount typed or answered by the host)
// to the moment it is shown, printed or written as JSON. Prices, quantities and the sale's total
// on the wire stay the floats they are.
//
// One rounding rule, the money format's: two decimal places from the number's exact double value,
// an exact half going away from zero (0.125 gives 0.13; 0.045 is really 0.04499… and gives 0.04).
// Number.prototype.toFixed rounds the exact binary value and breaks a tie towards the larger
// integer, which is "away from zero" for non-negative numbers; negatives are rounded by symmetry.
// Above 1e21 toFixed switches to exponent notation, but every double that large is a whole
// number, so its integer digits are written out instead.

/** Whole tyiyn. Only `tyiyn`, `lineAmount`, `sumAmounts` and `parseAmount` make one. */
export type Tyiyn = number & { readonly __tyiyn: true };

/** An amount in som as a float (a price, a host's figure): never an amount in tyiyn. */
export type Som = number & { readonly __tyiyn?: never };

// The rounding rule: the value's text with two decimals, "0.00" rather than "-0.00".
function roundedText(value: number): string {
  if (!Number.isFinite(value)) return String(value);
  const magnitude = Math.abs(value);
  const digits = magnitude < 1e21 ? magnitude.toFixed(2) : `${BigInt(magnitude).toString()}.00`;
  return value < 0 && digits !== '0.00' ? `-${digits}` : digits;
}

/** An amount in som rounded to whole tyiyn by the rule. */
export function tyiyn(som: Som): Tyiyn {
  const amount = Number(roundedText(som).replace('.', ''));
  return (amount === 0 ? 0 : amount) as Tyiyn;
}

/** The float in som of an amount, for the wire: the same double as its text "x.yz" reads as. */
export function toSom(amount: Tyiyn): number {
  return amount / 100;
}

/**
 * A line's amount: its unit price times its quantity, rounded once, from the exact double of the
 * product (a quantity may one day have thousandths).
 */
export function lineAmount(unitPrice: Som, qty: number): Tyiyn {
  return tyiyn(unitPrice * qty);
}

export function sumAmounts(amounts: Iterable<Tyiyn>): Tyiyn {
  let sum = 0;
  for (const amount of amounts) sum += amount;
  return sum as Tyiyn;
}

/** An amount in tyiyn as shown: two decimals, "." as the decimal point, no digit grouping. */
export function formatAmount(amount: Tyiyn): string {
  if (!Number.isSafeInteger(amount)) return roundedText(amount / 100);
  const magnitude = Math.abs(amount);
  const cents = String(magnitude % 100).padStart(2, '0');
  return `${amount < 0 ? '-' : ''}${Math.floor(magnitude / 100)}.${cents}`;
}

/** An amount in tyiyn followed by the currency suffix. */
export function amountSom(amount: Tyiyn): string {
  return `${formatAmount(amount)} сом`;
}

/** A float in som as shown: rounded by the rule. */
export function formatMoney(value: Som): string {
  return roundedText(value);
}

/** A float in som followed by the currency suffix. */
export function formatSom(value: Som): string {
  return `${formatMoney(value)} сом`;
}

// ---- Amounts typed by the cashier (cash received, cash counted): digits, and optionally "." or
// "," with up to two decimals. Anything else (letters, a second separator, a third decimal, more
// digits than any till holds, spaces) is not an amount.

/** Whole som at most: nine digits, under a billion. */
export const maxAmountDigits = 9;

const amountPattern = new RegExp(`^(\\d{1,${maxAmountDigits}})(?:[.,](\\d{0,2}))?$`);

/** The amount typed, in tyiyn, or null when the text is not a plain amount. */
export function parseAmount(text: string): Tyiyn | null {
  const parts = amountPattern.exec(text);
  if (parts === null) return null;
  return (Number(parts[1]) * 100 + Number((parts[2] ?? '').padEnd(2, '0'))) as Tyiyn;
}

/** The amount typed, in som, or null when the text is not a plain amount. */
export function parseCashAmount(text: string): number | null {
  const amount = parseAmount(text);
  return amount === null ? null : toSom(amount);
}

/** Whether `text` can still become an amount as more is typed ("12," is on its way). */
export function startsCashAmount(text: string): boolean {
  return text === '' || parseAmount(text) !== null;
}

/**
 * What paying in cash makes of the query: the amount received; null, a plain payment (no query,
 * or one that is a search); or 'refused', a query that starts with a digit but is no amount
 * ("1.005", "5 000", ten whole digits), which pays nothing.
 */
export function cashReceived(query: string): Tyiyn | null | 'refused' {
  const amount = parseAmount(query);
  if (amount !== null) return amount;
  return /^\p{Nd}/u.test(query) ? 'refused' : null;
}
