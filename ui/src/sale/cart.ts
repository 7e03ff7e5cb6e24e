import type { CartLine, Product } from '../core/types';

// Adds one unit of a product: a new line at the end, or the existing line (in its place) with
// one more unit. Name and price of an existing line stay as they were when it was added.
export function addLine(cart: CartLine[], product: Product): CartLine[] {
  const at = cart.findIndex((line) => line.productId === product.id);
  if (at < 0) return [...cart, { productId: product.id, name: product.name, unitPrice: product.price, qty: 1 }];
  return cart.map((line, i) => (i === at ? { ...line, qty: line.qty + 1 } : line));
}

export function cartTotal(cart: CartLine[]): number {
  let total = 0;
  for (const line of cart) total += line.unitPrice * line.qty;
  return total;
}
