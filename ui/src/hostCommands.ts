// The host commands, typed: the records cross the bridge as the JSON they are.
import { invoke } from './bridge';
import { failureText } from './errors';
import type { JsonObject, LocalSale, Product } from './types';

export const cacheWarning = 'Не удалось сохранить товары локально:';

/** A queued sale as the host lists it, posted on unchanged. */
export type PendingSale = JsonObject & { saleUuid: string };

export function initDb(): Promise<null> {
  return invoke<null>('init_db');
}

export function getProducts(): Promise<Product[]> {
  return invoke<Product[]>('get_products');
}

/** Replaces the local catalogue. A failure only warns on the console: the list is shown anyway. */
export async function cacheProducts(products: Product[]): Promise<void> {
  try {
    await invoke<null>('cache_products', { products });
  } catch (e) {
    console.warn(cacheWarning, failureText(e));
  }
}

export function insertPendingSale(sale: LocalSale): Promise<null> {
  return invoke<null>('insert_pending_sale', { sale });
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
export type QueueSummary = { waiting: number; failed: number; oldestTimestamp: string | null };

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
