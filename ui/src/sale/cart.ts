import type { CartLine, LocalSale, Product } from '../core/types';
import { tyiyn, type Tyiyn } from '../core/money';
import { isWeighed, lineKey } from '../core/cartLine';
import { weightQty } from '../core/weight';

export { isWeighed, lineKey };

// A key for a new weighing of `productId`, unlike any line's on the receipt.
function weighingKey(cart: CartLine[], productId: string): string {
  const keys = new Set(cart.map(lineKey));
  let n = cart.length + 1;
  while (keys.has(`${productId}#${n}`)) n++;
  return `${productId}#${n}`;
}

function weighing(cart: CartLine[], line: Omit<CartLine, 'weighed' | 'key'>): CartLine {
  return { ...line, weighed: true, key: weighingKey(cart, line.productId) };
}

// Adds `qty` units of a product: a new line at the end, or the existing line (in its place) with
// that many more. Name and price of an existing line stay as they were when it was added.
export function addUnits(cart: CartLine[], product: Product, qty: number): CartLine[] {
  const at = cart.findIndex((line) => line.productId === product.id && line.key === undefined);
  if (at < 0) return [...cart, { productId: product.id, name: product.name, unitPrice: product.price, qty }];
  return cart.map((line, i) => (i === at ? { ...line, qty: line.qty + qty } : line));
}

/** Adds a weighing of a product, in thousandths of its unit: always a line of its own, at the end. */
export function addWeighed(cart: CartLine[], product: Product, thousandths: number): CartLine[] {
  const qty = weightQty(thousandths);
  return [...cart, weighing(cart, { productId: product.id, name: product.name, unitPrice: product.price, qty })];
}

/** Adds one unit of a product. */
export function addLine(cart: CartLine[], product: Product): CartLine[] {
  return addUnits(cart, product, 1);
}

/**
 * Lines read back from the host, where the mark of a weighing is not kept: a line whose qty is no
 * whole number is a weighing again, with a key of its own.
 */
export function withWeighings(lines: CartLine[]): CartLine[] {
  return lines.reduce<CartLine[]>(
    (out, line) => [...out, line.key === undefined && isWeighed(line) ? weighing(out, line) : line],
    [],
  );
}

/**
 * Changes a line's quantity by `delta`; a line that reaches 0 leaves the receipt. A weighing stays
 * as it was weighed.
 */
export function changeQty(cart: CartLine[], key: string, delta: number): CartLine[] {
  return cart.flatMap((line) => {
    if (lineKey(line) !== key || isWeighed(line)) return [line];
    const qty = line.qty + delta;
    return qty > 0 ? [{ ...line, qty }] : [];
  });
}

/**
 * The receipt's total as shown and paid: the sale's total rounded once by the rule, the figure the
 * host checks the cash received against and the slip prints. With prices of three decimals it may
 * differ by a tyiyn from the sum of the lines' rounded amounts (0.004 + 0.004 is 0.01).
 */
export function cartAmount(cart: CartLine[]): Tyiyn {
  return tyiyn(cartTotal(cart));
}

/** The sale's `total` on the wire: unit price times quantity summed in double precision. */
export function cartTotal(cart: CartLine[]): number {
  let total = 0;
  for (const line of cart) total += line.unitPrice * line.qty;
  return total;
}

/** A line as it goes to the host and the server: its product, name, unit price and quantity. */
export function wireLine(line: CartLine): CartLine {
  const { productId, name, unitPrice, qty } = line;
  return { productId, name, unitPrice, qty };
}

/** Who sold, where and how: a sale's fields apart from its total, status and lines. */
export type SaleHead = Pick<LocalSale, 'saleUuid' | 'timestamp' | 'userId' | 'deviceId' | 'pointId' | 'paymentMethod'>;

/** The sale of these lines as it is queued: its keys in the record's order, its total the wire's. */
export function pendingSale(head: SaleHead, lines: CartLine[]): LocalSale {
  const { saleUuid, timestamp, userId, deviceId, pointId, paymentMethod } = head;
  return {
    saleUuid,
    timestamp,
    userId,
    deviceId,
    pointId,
    paymentMethod,
    total: cartTotal(lines),
    status: 'pending',
    lines: lines.map(wireLine),
  };
}
