// Background work against the server: uploading the queued sales (retries, back-off, token
// refresh) and refreshing the catalogue. Neither keeps state between runs.
import { ApiClient, answerStatus, readCatalogueText } from './apiClient';
import { loggedAttempt } from '../host/diagnostics';
import { failureText } from '../core/errors';
import {
  cacheProducts,
  getUploadBatch,
  markSaleFailed,
  markSaleRefused,
  markSaleSynced,
  takeCatalogueBody,
} from '../host/hostCommands';
import { keepValidators, loadValidators, validatorsFor } from './catalogueValidators';
import { SessionStore, staleRunText } from './sessionStore';
import type { CatalogueUpdate, Product, Session } from '../core/types';

export const salesPerRun = 100;
export const attemptsPerSale = 5;
export const backoffBaseMs = 800;
export const backoffCapMs = 15_000;
export const reasonLength = 500;
const expiredMarker = '401';

// The clock and random source of the back-off; tests put their own in. A wait ends early once
// `stop` says so (checked every 100 ms). It is timed by the monotonic clock: a wall clock set back
// (a machine's wrong time corrected as the network returns) would otherwise stretch it by as much,
// and hold every later sync behind it.
export const uploaderTiming = {
  sleep: (ms: number, stop: () => boolean = () => false): Promise<void> =>
    new Promise((resolve) => {
      const until = performance.now() + ms;
      const check = () => {
        const left = until - performance.now();
        if (left <= 0 || stop()) resolve();
        else setTimeout(check, Math.min(100, left));
      };
      check();
    }),
  random: (): number => Math.random(),
  now: (): number => Date.now(),
};

/** Where a catalogue fetched from the server is shown. */
export interface FetchedShow {
  /** The host's number of the list on screen, to have the next one as what changed since. */
  version: () => number | null;
  /** Shows an update from the host; false when it was not shown (its run no longer counts). */
  update: (update: CatalogueUpdate) => boolean;
  /** Shows a list the page read itself; false when it was not shown. */
  whole: (list: Product[]) => boolean;
}

/** What a run is told by its caller: whether it has gone stale, and where a refreshed session goes. */
export interface RunControl {
  /** True once the session the run belongs to has ended: the run stops at its next step. */
  stale: () => boolean;
  /** Takes each session a refresh gave, at once, so that the newest tokens are never lost. */
  hold: (session: Session) => void;
  /** Aborted as the run goes stale: its requests still open are cancelled in the host. */
  signal?: AbortSignal;
}

const unattended: RunControl = { stale: () => false, hold: () => {} };

function stopIfStale(run: RunControl): void {
  if (run.stale()) throw new Error(staleRunText);
}

/**
 * A refusal for good: a 4xx other than 401 (the token), 408 (timeout) and 429 (too many
 * requests). Posting the same sale again in this run would get the same answer.
 */
export function isRefusal(e: unknown): boolean {
  const status = answerStatus(e);
  return status !== undefined && status >= 400 && status < 500 && ![401, 408, 429].includes(status);
}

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

// One run over the queue: the pending sales oldest first, then the failed ones that are due. A
// transient failure is retried with back-off, "failed" after the fifth; a refusal for good ends
// the sale's attempts at once and puts its next run off (a minute, doubling up to an hour). The
// run stops between requests, and during a wait, once it is stale.
export async function uploadPendingSales(session: Session, run: RunControl = unattended): Promise<Session> {
  let current = session;
  const sales = await getUploadBatch(salesPerRun, uploaderTiming.now());
  for (const sale of sales) {
    const saleUuid = sale.saleUuid;
    for (let attempt = 0; attempt < attemptsPerSale; attempt++) {
      stopIfStale(run);
      try {
        await loggedAttempt(saleUuid, attempt, ApiClient.postSale(current.accessToken, sale, run.signal));
        await markSaleSynced(saleUuid);
        break;
      } catch (e) {
        stopIfStale(run);
        const text = failureText(e);
        if (isRefusal(e)) {
          await markSaleRefused(saleUuid, firstChars(text, reasonLength), uploaderTiming.now());
          break;
        }
        if (text.includes(expiredMarker)) {
          // No wait after a refresh; the attempt still counts.
          current = await SessionStore.refreshSession(current, run.stale, run.signal);
          run.hold(current);
          await SessionStore.saveSession(current);
          continue;
        }
        if (attempt === attemptsPerSale - 1) {
          await markSaleFailed(saleUuid, firstChars(text, reasonLength));
          break;
        }
        await uploaderTiming.sleep(backoffMs(attempt), run.stale);
      }
    }
  }
  return current;
}

export async function refreshCatalogue(
  session: Session,
  show: FetchedShow,
  run: RunControl = unattended,
): Promise<Session> {
  stopIfStale(run);
  void loadValidators(); // read while the tokens are refreshed
  const refreshed = await SessionStore.refreshSession(session, run.stale, run.signal);
  run.hold(refreshed);
  await loadCatalogue(refreshed, show, run);
  return refreshed;
}

/**
 * Loads the session's catalogue, asking with the validators kept for its point. A changed one is
 * cached and shown, and its answer's validators kept once the cache holds it and the screen shows
 * it (forgotten when the cache could not be written). An unchanged one (304) is neither read,
 * shown nor cached. A list that was not shown (its run went stale while the host took the body)
 * leaves the validators as they were: those of the list on screen, so that the next request
 * brings the new one again rather than a 304 that would keep the old prices on screen.
 */
export async function loadCatalogue(session: Session, show: FetchedShow, run: RunControl = unattended): Promise<void> {
  await loadValidators();
  const answer = await ApiClient.fetchCatalogue(
    session.accessToken,
    session.pointId,
    validatorsFor(session.pointId),
    run.signal,
  );
  stopIfStale(run);
  if (answer.body === null) return;
  const since = show.version();
  const taken = await takeCatalogueBody(answer.body, since);
  let cached: boolean;
  let shown: boolean;
  if ('text' in taken) {
    const products = readCatalogueText(taken.text);
    shown = show.whole(products);
    cached = await cacheProducts(products);
  } else {
    shown = show.update({ ...taken, since });
    cached = taken.cached;
  }
  if (!cached) await keepValidators(null);
  else if (shown) await keepValidators(answer.validators);
}

export const SalesUploader = { uploadPendingSales, refreshCatalogue, loadCatalogue };
