// The views' amounts: the money module's formatters.
export { amountSom, formatAmount, formatMoney, formatSom } from '../core/money';
