// Background work against the server: uploading the queued sales (retries, back-off, token
// refresh) and refreshing the catalogue. Neither keeps state between runs.
import { ApiClient } from './apiClient';
import { loggedAttempt } from './diagnostics';
import { failureText } from './errors';
import { cacheProducts, getPendingSales, markSaleFailed, markSaleSynced } from './hostCommands';
import { SessionStore } from './sessionStore';
import type { Product, Session } from './types';

export const salesPerRun = 100;
export const attemptsPerSale = 5;
export const backoffBaseMs = 800;
export const backoffCapMs = 15_000;
export const reasonLength = 500;
const expiredMarker = '401';

// The clock and random source of the back-off; tests put their own in.
export const uploaderTiming = {
  sleep: (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms)),
  random: (): number => Math.random(),
};

/** The wait after attempt n (0-based): min(cap, base * 2^n) plus 0..299 ms of jitter. */
export function backoffMs(attempt: number, random: () => number = uploaderTiming.random): number {
  const jitter = Math.min(299, Math.floor(random() * 300));
  return Math.min(backoffCapMs, backoffBaseMs * 2 ** attempt) + jitter;
}

/** The first `max` characters, never splitting a surrogate pair. */
export function firstChars(text: string, max: number): string {
  let end = 0;
  let count = 0;
  while (end < text.length && count < max) {
    const code = text.charCodeAt(end);
    end += code >= 0xd800 && code <= 0xdbff && end + 1 < text.length ? 2 : 1;
    count += 1;
  }
  return text.slice(0, end);
}

export async function uploadPendingSales(session: Session): Promise<Session> {
  let current = session;
  const sales = await getPendingSales(salesPerRun);
  for (const sale of sales) {
    const saleUuid = sale.saleUuid;
    for (let attempt = 0; attempt < attemptsPerSale; attempt++) {
      try {
        await loggedAttempt(saleUuid, attempt, ApiClient.postSale(current.accessToken, sale));
        await markSaleSynced(saleUuid);
        break;
      } catch (e) {
        const text = failureText(e);
        if (text.includes(expiredMarker)) {
          // No wait after a refresh; the attempt still counts.
          current = await SessionStore.refreshSession(current);
          await SessionStore.saveSession(current);
          continue;
        }
        if (attempt === attemptsPerSale - 1) {
          await markSaleFailed(saleUuid, firstChars(text, reasonLength));
          break;
        }
        await uploaderTiming.sleep(backoffMs(attempt));
      }
    }
  }
  return current;
}

export async function refreshCatalogue(
  session: Session,
  showProducts: (products: Product[]) => void,
): Promise<Session> {
  const refreshed = await SessionStore.refreshSession(session);
  const products = await ApiClient.fetchProducts(refreshed.accessToken, refreshed.pointId);
  showProducts(products);
  await cacheProducts(products);
  return refreshed;
}

export const SalesUploader = { uploadPendingSales, refreshCatalogue };
