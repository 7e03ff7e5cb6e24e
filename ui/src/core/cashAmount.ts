// The amount a cashier types: the money module's parser, under the names its first callers use.
export { maxAmountDigits, parseCashAmount, startsCashAmount } from './money';
