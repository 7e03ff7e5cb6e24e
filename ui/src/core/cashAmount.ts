// The amount a cashier types as cash received (or counted): digits, and optionally "." or ","
// with up to two decimals. Anything else (letters, a second separator, a third decimal, more
// digits than any till holds) is not an amount.

/** Whole som at most: nine digits, under a billion. */
export const maxAmountDigits = 9;

const amountPattern = new RegExp(`^(\\d{1,${maxAmountDigits}})(?:[.,](\\d{0,2}))?$`);

/** The amount in som, or null when the text is not a plain amount. */
export function parseCashAmount(text: string): number | null {
  const parts = amountPattern.exec(text);
  if (parts === null) return null;
  return Number(`${parts[1]}.${parts[2] ?? ''}0`);
}

/** Whether `text` can still become an amount as more is typed ("12," is on its way). */
export function startsCashAmount(text: string): boolean {
  return text === '' || parseCashAmount(text) !== null;
}

/** The amount in tyiyn (hundredths), rounded half away from zero as amounts are shown. */
export function toCents(amount: number): number {
  return Math.sign(amount) * Math.round(Math.abs(amount) * 100);
}
