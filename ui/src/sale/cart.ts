import type { CartLine, LocalSale, Product } from '../core/types';
import { tyiyn, type Tyiyn } from '../core/money';

// Adds `qty` units of a product: a new line at the end, or the existing line (in its place) with
// that many more. Name and price of an existing line stay as they were when it was added.
export function addUnits(cart: CartLine[], product: Product, qty: number): CartLine[] {
  const at = cart.findIndex((line) => line.productId === product.id);
  if (at < 0) return [...cart, { productId: product.id, name: product.name, unitPrice: product.price, qty }];
  return cart.map((line, i) => (i === at ? { ...line, qty: line.qty + qty } : line));
}

/** Adds one unit of a product. */
export function addLine(cart: CartLine[], product: Product): CartLine[] {
  return addUnits(cart, product, 1);
}

/** Changes a line's quantity by `delta`; a line that reaches 0 leaves the receipt. */
export function changeQty(cart: CartLine[], productId: string, delta: number): CartLine[] {
  return cart.flatMap((line) => {
    if (line.productId !== productId) return [line];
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
    lines,
  };
}
