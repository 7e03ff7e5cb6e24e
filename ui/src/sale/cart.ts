import type { CartLine, LocalSale, Product } from '../core/types';
import { lineAmount, sumAmounts, type Tyiyn } from '../core/money';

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

/** The receipt's total as shown and paid: its lines' amounts, each rounded to tyiyn, summed. */
export function cartAmount(cart: CartLine[]): Tyiyn {
  return sumAmounts(cart.map((line) => lineAmount(line.unitPrice, line.qty)));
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
