import type { CartLine, Product } from '../core/types';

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

export function cartTotal(cart: CartLine[]): number {
  let total = 0;
  for (const line of cart) total += line.unitPrice * line.qty;
  return total;
}
