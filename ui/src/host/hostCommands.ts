// The host commands, typed: the records cross the bridge as the JSON they are.
import { invoke } from './bridge';
import { sameStoredCatalogue } from '../core/catalogue';
import { failureText } from '../core/errors';
import type {
  CashTender,
  CatalogueValidators,
  JsonObject,
  LocalSale,
  ParkedReceipt,
  ParkedSummary,
  Product,
  RefundableSale,
  RefundIdentity,
  ShiftJournal,
  QueueSummary,
  ShiftReport,
  SlipHeader,
  TakenCatalogue,
  TakenReceipt,
} from '../core/types';

export const cacheWarning = 'Не удалось сохранить товары локально:';

/** A queued sale as the host lists it, posted on unchanged. */
export type PendingSale = JsonObject & { saleUuid: string };

export function initDb(): Promise<null> {
  return invoke<null>('init_db');
}

// The catalogue the local cache is known to hold: the one read from it or last written to it.
// A catalogue that is the same again is not written: a refresh of 10,000 unchanged products
// would otherwise hold the host's thread for a rewrite of the cache every few seconds. The same
// means the same as the cache keeps it: the server's order and its other fields aside, since the
// cache is read back sorted by name.
let cached: Product[] | null = null;
// Writes of the cache begun so far: a read that a write overtook does not say what it holds.
let writes = 0;

/** The cached catalogue. */
export async function getProducts(): Promise<Product[]> {
  const before = writes;
  const products = await invoke<Product[]>('get_products');
  if (writes === before) cached = products;
  return products;
}

/**
 * Replaces the local catalogue, unless it holds this one already. A failure only warns on the
 * console: the list is shown anyway, and the next call writes it again. True when the cache holds
 * the list afterwards. A replacement drops the validators kept with the cache.
 */
export async function cacheProducts(products: Product[]): Promise<boolean> {
  if (cached !== null && (cached === products || sameStoredCatalogue(cached, products))) {
    cached = products;
    return true;
  }
  cached = null;
  writes += 1;
  try {
    await invoke<null>('cache_products', { products });
    cached = products;
    return true;
  } catch (e) {
    console.warn(cacheWarning, failureText(e));
    return false;
  }
}

/**
 * The catalogue answer the host kept under `body`, cached there (unless the cache holds the same
 * products already) and set against the host's list number `since` that the page shows. A failed
 * write only warns on the console, as cacheProducts does.
 */
export async function takeCatalogueBody(body: number, since: number | null): Promise<TakenCatalogue> {
  // The host may write the cache: a read overtaken by it does not say what it holds, and what
  // this page knew it to hold no longer counts once it has read the body itself.
  writes += 1;
  const taken = await invoke<TakenCatalogue>('take_catalogue_body', { body, since });
  if ('text' in taken) return taken; // read here, and cached through cacheProducts
  cached = null;
  if (!taken.cached) console.warn(cacheWarning, taken.cacheError ?? '');
  return taken;
}

/** The validators of the answer the cached catalogue came from, or null. */
export function getCatalogueValidators(): Promise<CatalogueValidators | null> {
  return invoke<CatalogueValidators | null>('get_catalogue_validators');
}

/** Keeps the validators with the cached catalogue (null forgets them). */
export function setCatalogueValidators(validators: CatalogueValidators | null): Promise<null> {
  return invoke<null>('set_catalogue_validators', { validators });
}

/** Queues the sale and, in the same write, its slip's header (none: the sale alone). */
export function insertPendingSale(sale: LocalSale, header?: SlipHeader): Promise<null> {
  return invoke<null>('insert_pending_sale', header ? { sale, header } : { sale });
}

export function getPendingSales(limit: number): Promise<PendingSale[]> {
  return invoke<PendingSale[]>('get_pending_sales', { limit });
}

export function markSaleSynced(saleUuid: string): Promise<null> {
  return invoke<null>('mark_sale_synced', { saleUuid });
}

export function markSaleFailed(saleUuid: string, reason: string): Promise<null> {
  return invoke<null>('mark_sale_failed', { saleUuid, reason });
}

/** What waits in the queue: pending and failed sales together, the failed among them, and the
 * earliest sale time (null when nothing waits). */

export function getQueueSummary(): Promise<QueueSummary> {
  return invoke<QueueSummary>('get_queue_summary');
}

/**
 * Up to `limit` sales to upload now: the pending ones oldest first, then the failed ones whose
 * next attempt is due at `now` (milliseconds since the epoch).
 */
export function getUploadBatch(limit: number, now: number): Promise<PendingSale[]> {
  return invoke<PendingSale[]>('get_upload_batch', { limit, now });
}

/** Marks a sale the server refused for good as failed and puts its next attempt off. */
export function markSaleRefused(saleUuid: string, reason: string, now: number): Promise<null> {
  return invoke<null>('mark_sale_refused', { saleUuid, reason, now });
}

/**
 * Queues a cash sale as `insertPendingSale` does and keeps the amount received and the change
 * beside it; an amount under the total is refused and nothing is queued.
 */
export function insertCashSale(sale: LocalSale, received: number, header?: SlipHeader): Promise<CashTender> {
  return invoke<CashTender>('insert_cash_sale', header ? { sale, received, header } : { sale, received });
}

/** The open shift's report, or the closed shift `shift`'s. */
export function getShiftReport(shift: number | null = null): Promise<ShiftReport> {
  return invoke<ShiftReport>('get_shift_report', { shift });
}

/** Closes the open shift through the last sale its report showed; the closed shift's report. */
export function closeShift(lastSaleId: number, countedCash: number, closedAt: string): Promise<ShiftReport> {
  return invoke<ShiftReport>('close_shift', { lastSaleId, countedCash, closedAt });
}

/** The open shift's opening float, before its first sale. */
export function setOpeningFloat(amount: number): Promise<null> {
  return invoke<null>('set_opening_float', { amount });
}

/** The login a cashier signed in with, for the report's totals per cashier. */
export function rememberCashier(userId: string, login: string): Promise<null> {
  return invoke<null>('remember_cashier', { userId, login });
}

/** Puts a receipt aside at its sales point. */
export function parkReceipt(receipt: ParkedReceipt): Promise<ParkedSummary> {
  return invoke<ParkedSummary>('park_receipt', { receipt });
}

/** The receipts parked at the sales point, oldest first. */
export function listParkedReceipts(pointId: string): Promise<ParkedSummary[]> {
  return invoke<ParkedSummary[]>('list_parked_receipts', { pointId });
}

/**
 * Takes a parked receipt back (it leaves the list); `replacement`, when given, is parked in the
 * same step, so that either both happen or neither.
 */
export function takeParkedReceipt(
  pointId: string,
  id: number,
  replacement: ParkedReceipt | null,
): Promise<TakenReceipt> {
  return invoke<TakenReceipt>('take_parked_receipt', { pointId, id, replacement });
}

/** The receipts of the open shift, or of the closed shift `shift`, newest first. */
export function listShiftReceipts(shift: number | null = null): Promise<ShiftJournal> {
  return invoke<ShiftJournal>('list_shift_receipts', { shift });
}

/** A sale with what each of its lines can still give back; null for an unknown sale. */
export function getRefundable(saleUuid: string): Promise<RefundableSale | null> {
  return invoke<RefundableSale | null>('get_refundable', { saleUuid });
}

/**
 * Records a refund of `quantities` (one per line of the sale, 0 for none) against sale
 * `saleUuid` and queues it like a sale, its slip's header with it; refused, with nothing
 * recorded, beyond what is left.
 */
export function insertRefund(
  refund: RefundIdentity,
  saleUuid: string,
  quantities: number[],
  header?: SlipHeader,
): Promise<LocalSale> {
  return invoke<LocalSale>(
    'insert_refund',
    header ? { refund, saleUuid, quantities, header } : { refund, saleUuid, quantities },
  );
}
