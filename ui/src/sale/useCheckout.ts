// The receipt being built and its payment: the cart, and turning it into one queued sale.
import { useCallback, useRef, useState } from 'preact/hooks';

import { addLine, cartTotal } from './cart';
import { failureText } from '../core/errors';
import { insertPendingSale } from '../host/hostCommands';
import type { CartLine, LocalSale, PaymentMethod, Product } from '../core/types';
import type { PosSession } from '../session/usePosSession';
import { uuidV4 } from '../core/uuid';

export interface Checkout {
  cart: CartLine[];
  total: number;
  addToCart: (product: Product) => void;
  clearCart: () => void;
  checkout: (paymentMethod: PaymentMethod) => Promise<void>;
}

export function useCheckout(
  pos: Pick<PosSession, 'heldSession' | 'deviceId' | 'uploadAfterPayment' | 'showError'>,
): Checkout {
  const [cart, setCart] = useState<CartLine[]>([]);
  // The failure of the last payment, while the banner shows it.
  const failureRef = useRef<string | null>(null);
  // Set while a sale is being queued: products clicked meanwhile belong to the next receipt.
  const lateAddsRef = useRef<Product[] | null>(null);

  // The same function for the life of the screen, so that the product grid is not drawn again.
  const addToCart = useCallback((product: Product) => {
    lateAddsRef.current?.push(product);
    setCart((current) => addLine(current, product));
  }, []);

  const clearCart = () => {
    if (lateAddsRef.current !== null) lateAddsRef.current = [];
    setCart([]);
  };

  const checkout = async (paymentMethod: PaymentMethod) => {
    const held = pos.heldSession();
    // A second click while the sale is being queued does nothing: one receipt, one sale.
    if (held === null || cart.length === 0 || lateAddsRef.current !== null) return;
    const lines = cart;
    const sale: LocalSale = {
      saleUuid: uuidV4(),
      timestamp: new Date().toISOString(),
      userId: held.userId,
      deviceId: pos.deviceId,
      pointId: held.pointId,
      paymentMethod,
      total: cartTotal(lines),
      status: 'pending',
      lines,
    };
    lateAddsRef.current = [];
    let queued = false;
    try {
      await insertPendingSale(sale);
      queued = true;
    } catch (e) {
      // The sale was not queued: the receipt stays as it is, so that it can be paid again, and
      // the banner tells why.
      const text = failureText(e);
      failureRef.current = text;
      pos.showError(text);
    }
    const late = lateAddsRef.current;
    lateAddsRef.current = null;
    if (!queued) return;
    if (failureRef.current !== null) {
      pos.showError('', failureRef.current);
      failureRef.current = null;
    }
    // The paid lines leave the receipt; cards clicked while it was being queued start the next.
    setCart(late.reduce(addLine, []));
    pos.uploadAfterPayment();
  };

  return { cart, total: cartTotal(cart), addToCart, clearCart, checkout };
}
