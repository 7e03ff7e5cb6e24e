// Values that cross the command bridge: plain JSON, never `any`.
import type { Tyiyn } from './money';

export type JsonValue = null | boolean | number | string | JsonValue[] | JsonObject;
export interface JsonObject {
  [key: string]: JsonValue;
}

// The records that cross the command bridge are plain JSON object types (type aliases, so that
// they are JSON values as they are). A product is kept whole: keys beyond these stay in it.
export type Product = {
  id: string;
  sku: string;
  name: string;
  category: string;
  price: number;
  photoUrl?: string | null;
  updatedAt: string;
};

/**
 * The validators of a catalogue answer (its ETag and Last-Modified, as given), with the sales
 * point it belongs to: the next request for that point's catalogue sends them back, and a 304
 * says it has not changed.
 */
export type CatalogueValidators = {
  pointId: string;
  etag: string | null;
  lastModified: string | null;
};

/**
 * A catalogue the host read from an answer it kept, and cached, set against the list the page
 * shows (`since`: the host's number of that list, null for none of the host's): the same list, the
 * whole new list, or the products new or changed, with the ids in their new order when those
 * changed. `version` numbers the list the page shows once it has taken this.
 */
export type CatalogueUpdate = {
  version: number;
  since: number | null;
  same?: boolean;
  products?: Product[];
  changed?: Product[];
  order?: string[];
};

/** take_catalogue_body's answer: the update, or the body's text for the page to read itself. */
export type TakenCatalogue =
  | { text: string }
  | {
      version: number;
      cached: boolean;
      cacheError?: string;
      same?: boolean;
      products?: Product[];
      changed?: Product[];
      order?: string[];
    };

export type CartLine = {
  productId: string;
  name: string;
  unitPrice: number;
  qty: number;
  /** On the receipt only, never on the wire: a line sold by weight (a scale's label, a weight typed). */
  weighed?: boolean;
  /** On the receipt only: a weighing's own key (lines of pieces are known by their product id). */
  key?: string;
};

export type LocalSale = {
  saleUuid: string;
  timestamp: string;
  userId: string;
  deviceId: string;
  pointId: string;
  paymentMethod: string;
  total: number;
  status: string;
  lines: CartLine[];
};

// The sign-in answer, kept whole: keys beyond these stay in the record.
export interface Session {
  accessToken: string;
  refreshToken?: string;
  userId: string;
  pointId: string;
  pointName?: string;
  companyName?: string;
  companyLogoUrl?: string;
  [key: string]: JsonValue | undefined;
}

export type NetworkStatus = 'online' | 'offline' | 'syncing';

export type PaymentMethod = 'cash' | 'card';

/** What waits in the sales queue (`get_queue_summary`). */
export type QueueSummary = { waiting: number; failed: number; oldestTimestamp: string | null };

/** What a sale's slip shows beyond the sale; stored with the sale by the insert commands. */
export type SlipHeader = { company: string; point: string; cashier: string };

/** The cash taken for a sale and the change given back (`insert_cash_sale`). */
export type CashTender = { received: number; change: number };

/** A shift's figures (`get_shift_report`, `close_shift`); `id` null is the open shift. */
export type ShiftReport = {
  id: number | null;
  openedAt: string | null;
  closedAt: string | null;
  lastSaleId: number;
  sales: number;
  cashTotal: number;
  cardTotal: number;
  total: number;
  /** Refunds recorded in the shift, and what they paid back in cash and to cards. */
  refunds: number;
  cashRefunds: number;
  cardRefunds: number;
  /** The short numbers of the shift's first and last receipts ("" without any). */
  firstReceipt: string;
  lastReceipt: string;
  openingFloat: number;
  expectedCash: number;
  pending: number;
  failed: number;
  cashiers: { userId: string; login: string | null; sales: number; total: number }[];
  countedCash: number | null;
  difference: number | null;
  previousId: number | null;
  nextId: number | null;
};

/**
 * What the receipt's panel tells after a payment with an amount, in tyiyn: the change, or the
 * shortfall. Shown only; never sent.
 */
export type Tender = { received: Tyiyn; change: Tyiyn } | { received: Tyiyn; missing: Tyiyn };

/** A parked receipt as the list shows it: when it was parked, its number of lines, its total. */
export type ParkedSummary = { id: number; parkedAt: string; lineCount: number; total: number };

/** A receipt to park at a sales point, with its lines and their unit prices as they are. */
export type ParkedReceipt = { pointId: string; parkedAt: string; lines: CartLine[] };

/** A parked receipt taken back: it has left the list. */
export type TakenReceipt = ParkedReceipt & { id: number };

/** A receipt of a shift as the journal lists it; `refundOf` names the sale a refund refunds. */
export type JournalEntry = {
  saleUuid: string;
  timestamp: string;
  lines: number;
  total: number;
  paymentMethod: string;
  status: string;
  refundOf: string | null;
};

/** A shift's receipts, newest first: the open shift (`shift` null) or a closed one. */
export type ShiftJournal = {
  shift: number | null;
  previousId: number | null;
  nextId: number | null;
  receipts: JournalEntry[];
};

/** A line of a sale with what earlier refunds took back of it and what can still come back. */
export type RefundableLine = CartLine & { returned: number; left: number };

/** A sale as a refund against it starts from; `refundOf` is set when it is a refund itself. */
export type RefundableSale = Omit<LocalSale, 'lines'> & { refundOf: string | null; lines: RefundableLine[] };

/** Who records a refund, and its own new identity. */
export type RefundIdentity = { saleUuid: string; timestamp: string; userId: string; deviceId: string; pointId: string };
