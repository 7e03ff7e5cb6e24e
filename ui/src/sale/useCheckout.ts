// The receipt being built and its payment: the receipt with its selection, its corrections, and
// turning it into one queued sale (or handing it over to be parked).
import { useCallback, useReducer, useRef, useState } from 'preact/hooks';

import { addUnits, cartTotal } from './cart';
import { emptyReceipt, receiptReducer, type ReceiptEdit } from './receipt';
import { failureText } from '../core/errors';
import { insertCashSale, insertPendingSale } from '../host/hostCommands';
import type { CartLine, LocalSale, PaymentMethod, Product, SlipHeader, Tender } from '../core/types';
import { toCents } from '../core/cashAmount';
import type { PosSession } from '../session/usePosSession';
import { uuidV4 } from '../core/uuid';

/** Work that takes the receipt's lines away and gives the lines of the next receipt. */
export type HandOver = (lines: CartLine[]) => Promise<CartLine[]>;

export interface Checkout {
  cart: CartLine[];
  /** The product id of the selected line; null: nothing selected. */
  selected: string | null;
  total: number;
  /** Shown in the receipt's panel until the next product is added. */
  tender: Tender | null;
  /** Adds `qty` units (one unless given); the same function for the life of the screen. */
  addToCart: (product: Product, qty?: number) => void;
  /** A correction or a move of the selection; nothing while the receipt is being handed over. */
  editReceipt: (action: ReceiptEdit) => void;
  clearCart: () => void;
  /**
   * Pays the receipt; in cash with an amount received, only if it covers the total. Resolves to
   * whether the sale was queued.
   */
  checkout: (paymentMethod: PaymentMethod, received?: number) => Promise<boolean>;
  /**
   * Hands the receipt over to `work` (one hand-over at a time: false while another runs). When it
   * succeeds, the receipt becomes the lines it gives, with the products added meanwhile; when it
   * fails, the receipt stays and the banner shows why, until a later hand-over succeeds.
   */
  handOver: (work: HandOver) => Promise<boolean>;
}

export function useCheckout(
  pos: Pick<PosSession, 'heldSession' | 'deviceId' | 'uploadAfterPayment' | 'showError'>,
  /** Told of each sale once it is committed (the slip is printed from there). */
  onQueued?: (sale: LocalSale) => void,
  /** The header of the sale's slip, stored with the sale. */
  slipHeader?: () => SlipHeader,
): Checkout {
  const [receipt, dispatch] = useReducer(receiptReducer, emptyReceipt);
  const cart = receipt.lines;
  // The failure of the last hand-over, while the banner shows it.
  const [tender, setTender] = useState<Tender | null>(null);
  const failureRef = useRef<string | null>(null);
  // Set while the receipt is being handed over: products added meanwhile belong to the next one.
  const lateAddsRef = useRef<{ product: Product; qty: number }[] | null>(null);

  // The same function for the life of the screen, so that the product grid is not drawn again.
  const addToCart = useCallback((product: Product, qty = 1) => {
    lateAddsRef.current?.push({ product, qty });
    setTender(null);
    dispatch({ type: 'add', product, qty });
  }, []);

  const editReceipt: Checkout['editReceipt'] = (action) => {
    if (lateAddsRef.current === null) dispatch(action);
  };

  const clearCart = () => {
    if (lateAddsRef.current !== null) lateAddsRef.current = [];
    setTender(null);
    dispatch({ type: 'replace', lines: [] });
  };

  const handOver = async (work: HandOver) => {
    // A second key or click while the receipt is being handed over does nothing.
    if (lateAddsRef.current !== null) return false;
    lateAddsRef.current = [];
    let next: CartLine[] | null = null;
    try {
      next = await work(cart);
    } catch (e) {
      // Nothing was handed over: the receipt stays as it is, so that it can be tried again, and
      // the banner tells why.
      const text = failureText(e);
      failureRef.current = text;
      pos.showError(text);
    }
    const late = lateAddsRef.current;
    lateAddsRef.current = null;
    if (next === null) return false;
    if (failureRef.current !== null) {
      pos.showError('', failureRef.current);
      failureRef.current = null;
    }
    dispatch({ type: 'replace', lines: late.reduce((lines, add) => addUnits(lines, add.product, add.qty), next) });
    return true;
  };

  const checkout = async (paymentMethod: PaymentMethod, received?: number) => {
    const held = pos.heldSession();
    if (held === null || cart.length === 0) return false;
    const withAmount = paymentMethod === 'cash' && received !== undefined;
    if (withAmount) {
      const missing = (toCents(cartTotal(cart)) - toCents(received)) / 100;
      if (missing > 0) {
        setTender({ received, missing });
        return false;
      }
    }
    const queued: { sale?: LocalSale } = {};
    const paid = await handOver(async (lines) => {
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
      const header = slipHeader?.();
      if (withAmount) setTender(await insertCashSale(sale, received, header));
      else {
        await insertPendingSale(sale, header);
        setTender(null);
      }
      queued.sale = sale;
      // The paid lines leave the receipt; cards clicked while it was being queued start the next.
      return [];
    });
    if (!paid || queued.sale === undefined) return false;
    pos.uploadAfterPayment();
    onQueued?.(queued.sale);
    return true;
  };

  return {
    cart,
    selected: receipt.selected,
    total: cartTotal(cart),
    tender,
    addToCart,
    editReceipt,
    clearCart,
    checkout,
    handOver,
  };
}
