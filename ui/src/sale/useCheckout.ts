// The receipt being built and its payment: the cart, and turning it into one queued sale.
import { useCallback, useRef, useState } from 'preact/hooks';

import { addLine, cartTotal } from './cart';
import { failureText } from '../core/errors';
import { insertCashSale, insertPendingSale } from '../host/hostCommands';
import type { CartLine, LocalSale, PaymentMethod, Product, Tender } from '../core/types';
import { toCents } from '../core/cashAmount';
import type { PosSession } from '../session/usePosSession';
import { uuidV4 } from '../core/uuid';

export interface Checkout {
  cart: CartLine[];
  total: number;
  /** Shown in the receipt's panel until the next product is added. */
  tender: Tender | null;
  addToCart: (product: Product) => void;
  clearCart: () => void;
  /**
   * Pays the receipt; in cash with an amount received, only if it covers the total. Resolves to
   * whether the sale was queued.
   */
  checkout: (paymentMethod: PaymentMethod, received?: number) => Promise<boolean>;
}

export function useCheckout(
  pos: Pick<PosSession, 'heldSession' | 'deviceId' | 'uploadAfterPayment' | 'showError'>,
  /** Told of each sale once it is committed (the slip is printed from there). */
  onQueued?: (sale: LocalSale) => void,
): Checkout {
  const [cart, setCart] = useState<CartLine[]>([]);
  const [tender, setTender] = useState<Tender | null>(null);
  // The failure of the last payment, while the banner shows it.
  const failureRef = useRef<string | null>(null);
  // Set while a sale is being queued: products clicked meanwhile belong to the next receipt.
  const lateAddsRef = useRef<Product[] | null>(null);

  // The same function for the life of the screen, so that the product grid is not drawn again.
  const addToCart = useCallback((product: Product) => {
    lateAddsRef.current?.push(product);
    setTender(null);
    setCart((current) => addLine(current, product));
  }, []);

  const clearCart = () => {
    if (lateAddsRef.current !== null) lateAddsRef.current = [];
    setTender(null);
    setCart([]);
  };

  const checkout = async (paymentMethod: PaymentMethod, received?: number) => {
    const held = pos.heldSession();
    // A second click while the sale is being queued does nothing: one receipt, one sale.
    if (held === null || cart.length === 0 || lateAddsRef.current !== null) return false;
    const lines = cart;
    const total = cartTotal(lines);
    const withAmount = paymentMethod === 'cash' && received !== undefined;
    if (withAmount) {
      const missing = (toCents(total) - toCents(received)) / 100;
      if (missing > 0) {
        setTender({ received, missing });
        return false;
      }
    }
    const sale: LocalSale = {
      saleUuid: uuidV4(),
      timestamp: new Date().toISOString(),
      userId: held.userId,
      deviceId: pos.deviceId,
      pointId: held.pointId,
      paymentMethod,
      total,
      status: 'pending',
      lines,
    };
    lateAddsRef.current = [];
    let queued = false;
    try {
      if (withAmount) setTender(await insertCashSale(sale, received));
      else {
        await insertPendingSale(sale);
        setTender(null);
      }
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
    if (!queued) return false;
    if (failureRef.current !== null) {
      pos.showError('', failureRef.current);
      failureRef.current = null;
    }
    // The paid lines leave the receipt; cards clicked while it was being queued start the next.
    setCart(late.reduce(addLine, []));
    pos.uploadAfterPayment();
    onQueued?.(sale);
    return true;
  };

  return { cart, total: cartTotal(cart), tender, addToCart, clearCart, checkout };
}
