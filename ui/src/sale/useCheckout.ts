// The receipt being built and its payment: the receipt with its selection, its corrections, and
// turning it into one queued sale (or handing it over to be parked).
import { useCallback, useReducer, useRef } from 'preact/hooks';

import { addUnits, addWeighed, cartAmount, pendingSale } from './cart';
import { emptyReceipt, receiptReducer, type ReceiptAction, type ReceiptEdit } from './receipt';
import { failureText } from '../core/errors';
import { insertCashSale, insertPendingSale } from '../host/hostCommands';
import type { CartLine, LocalSale, PaymentMethod, Product, SlipHeader, Tender } from '../core/types';
import { toSom, tyiyn, type Tyiyn } from '../core/money';
import type { PosSession } from '../session/usePosSession';
import { uuidV4 } from '../core/uuid';
import type { SaleCommitted } from './saleCommitted';

/** Work that takes the receipt's lines away and gives the lines of the next receipt. */
export type HandOver = (lines: CartLine[]) => Promise<CartLine[]>;

export interface Checkout {
  cart: CartLine[];
  /** The key of the selected line (`lineKey`); null: nothing selected. */
  selected: string | null;
  /** The receipt's total in tyiyn: its lines' amounts summed. */
  total: Tyiyn;
  /** Shown in the receipt's panel until the receipt changes. */
  tender: Tender | null;
  /** Adds `qty` units (one unless given); the same function for the life of the screen. */
  addToCart: (product: Product, qty?: number) => void;
  /** Adds a weighing, in thousandths of the product's unit, as a line of its own; the same function too. */
  addWeighing: (product: Product, thousandths: number) => void;
  /** A correction or a move of the selection; nothing while the receipt is being handed over. */
  editReceipt: (action: ReceiptEdit) => void;
  clearCart: () => void;
  /**
   * Pays the receipt; in cash with an amount received, only if it covers the total. Resolves to
   * whether the sale was queued.
   */
  checkout: (paymentMethod: PaymentMethod, received?: Tyiyn) => Promise<boolean>;
  /**
   * Hands the receipt over to `work` (one hand-over at a time: false while another runs). When it
   * succeeds, the receipt becomes the lines it gives, with the products added meanwhile; when it
   * fails, the receipt stays and the banner shows why, until a later hand-over succeeds.
   */
  handOver: (work: HandOver) => Promise<boolean>;
}

/** The receipt after a hand-over: its lines, and what the cash came to when it was paid so. */
type NextReceipt = { lines: CartLine[]; tender?: Tender };

/** A product added: so many units, or a weighing in thousandths. */
type Added = Extract<ReceiptAction, { type: 'add' | 'weighed' }>;

const withAdded = (lines: CartLine[], add: Added) =>
  add.type === 'add' ? addUnits(lines, add.product, add.qty) : addWeighed(lines, add.product, add.thousandths);

// Hand-overs of the receipt, one at a time: products added meanwhile go to the next receipt, and a
// failure keeps the receipt and shows why in the banner until a later hand-over succeeds.
function useHandOver(cart: CartLine[], dispatch: (action: ReceiptAction) => void, showError: PosSession['showError']) {
  // The failure of the last hand-over, while the banner shows it.
  const failureRef = useRef<string | null>(null);
  // Set while the receipt is being handed over: products added meanwhile belong to the next one.
  const lateAddsRef = useRef<Added[] | null>(null);

  const handOverTo = async (work: (lines: CartLine[]) => Promise<NextReceipt>) => {
    // A second key or click while the receipt is being handed over does nothing.
    if (lateAddsRef.current !== null) return false;
    lateAddsRef.current = [];
    let next: NextReceipt | null = null;
    try {
      next = await work(cart);
    } catch (e) {
      // Nothing was handed over: the receipt stays as it is, so that it can be tried again, and
      // the banner tells why.
      const text = failureText(e);
      failureRef.current = text;
      showError(text);
    }
    const late = lateAddsRef.current;
    lateAddsRef.current = null;
    if (next === null) return false;
    if (failureRef.current !== null) {
      showError('', failureRef.current);
      failureRef.current = null;
    }
    // What the cash came to tells of the receipt paid, unless the next one has begun already.
    const lines = late.reduce(withAdded, next.lines);
    dispatch({ type: 'replace', lines, tender: late.length === 0 ? next.tender : undefined });
    return true;
  };
  return { lateAddsRef, handOverTo };
}

// Queues the sale; with an amount received, what the host took and the change it gave.
async function queueSale(
  sale: LocalSale,
  received: Tyiyn | undefined,
  header: SlipHeader | undefined,
): Promise<Tender | undefined> {
  if (received === undefined) {
    await insertPendingSale(sale, header);
    return undefined;
  }
  const taken = await insertCashSale(sale, toSom(received), header);
  return { received: tyiyn(taken.received), change: tyiyn(taken.change) };
}

// Products added to the receipt: to the next one too while this one is being handed over. The
// same functions for the life of the screen, so that the product grid is not drawn again.
function useAdding(lateAddsRef: { current: Added[] | null }, dispatch: (action: ReceiptAction) => void) {
  const add = useCallback(
    (action: Added) => {
      lateAddsRef.current?.push(action);
      dispatch(action);
    },
    [lateAddsRef, dispatch],
  );
  const addToCart = useCallback((product: Product, qty = 1) => add({ type: 'add', product, qty }), [add]);
  const addWeighing = useCallback(
    (product: Product, thousandths: number) => add({ type: 'weighed', product, thousandths }),
    [add],
  );
  return { addToCart, addWeighing };
}

export function useCheckout(
  pos: Pick<PosSession, 'heldSession' | 'deviceId' | 'showError'>,
  /** Told of each sale once it is committed: the upload, the slip and the top bar follow from there. */
  committed?: SaleCommitted,
  /** The header of the sale's slip, stored with the sale. */
  slipHeader?: () => SlipHeader,
): Checkout {
  const [receipt, dispatch] = useReducer(receiptReducer, emptyReceipt);
  const cart = receipt.lines;
  const { lateAddsRef, handOverTo } = useHandOver(cart, dispatch, pos.showError);

  const { addToCart, addWeighing } = useAdding(lateAddsRef, dispatch);

  const checkout = async (paymentMethod: PaymentMethod, received?: Tyiyn) => {
    const held = pos.heldSession();
    if (held === null || cart.length === 0) return false;
    const withAmount = paymentMethod === 'cash' ? received : undefined;
    const missing = withAmount === undefined ? 0 : cartAmount(cart) - withAmount;
    if (withAmount !== undefined && missing > 0) {
      dispatch({ type: 'tender', tender: { received: withAmount, missing: missing as Tyiyn } });
      return false;
    }
    const { userId, pointId } = held;
    const queued: { sale?: LocalSale } = {};
    const paid = await handOverTo(async (lines) => {
      const head = { saleUuid: uuidV4(), timestamp: new Date().toISOString(), userId, pointId, paymentMethod };
      const sale = pendingSale({ ...head, deviceId: pos.deviceId }, lines);
      const tender = await queueSale(sale, withAmount, slipHeader?.());
      queued.sale = sale;
      // The paid lines leave the receipt; cards clicked while it was being queued start the next.
      return { lines: [], tender };
    });
    if (!paid || queued.sale === undefined) return false;
    committed?.(queued.sale, 'sale');
    return true;
  };

  return {
    cart,
    selected: receipt.selected,
    total: cartAmount(cart),
    tender: receipt.tender,
    addToCart,
    addWeighing,
    editReceipt: (action) => {
      if (lateAddsRef.current === null) dispatch(action);
    },
    clearCart: () => {
      if (lateAddsRef.current !== null) lateAddsRef.current = [];
      dispatch({ type: 'replace', lines: [] });
    },
    checkout,
    handOver: (work) => handOverTo(async (lines) => ({ lines: await work(lines) })),
  };
}
