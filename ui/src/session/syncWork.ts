// The work of the sync runs (first sync, timer tick, upload after a payment) and the frame they
// share: the network indicator, the sessions a token refresh gives, the failure report.
import { failureText } from '../core/errors';
import type { NetworkStatus, Session } from '../core/types';
import { logEvent } from '../host/diagnostics';
import { SalesUploader, type FetchedShow, type RunControl } from '../server/salesUploader';
import { SessionStore } from '../server/sessionStore';
import type { SyncWork } from '../server/syncCycle';
import { statusByConnection, syncWarning } from './connection';
import type { HeldSession } from './useHeldSession';

export interface SyncWorkNeeds {
  held: Pick<HeldSession, 'ref' | 'adopt'>;
  setNetworkStatus: (status: NetworkStatus) => void;
  refreshQueue: () => Promise<void>;
  showFetchedUnless: (stale: () => boolean) => FetchedShow;
  /** Shows a failure in the error banner. */
  showError: (text: string) => void;
}

export interface SyncWorks {
  /** The first run of a session's cycle: the catalogue; a failure shows in the banner. */
  first: SyncWork;
  /** Each tick: the queued sales, then the catalogue; a failure goes to the console. */
  tick: SyncWork;
  /** After a payment: the queued sales; a failure is silent, the sale waits for the next tick. */
  paymentUpload: SyncWork;
}

// After a failed run that held no new session: hold what the store holds. A refused token
// refresh has cleared the store, and the held session is kept as it is.
async function adoptStoredSession(held: SyncWorkNeeds['held'], stale: () => boolean) {
  try {
    const stored = await SessionStore.loadSession();
    if (!stale() && stored !== null) held.adopt(stored);
  } catch {
    // Keep the held session; the next tick tries again.
  }
}

type RunBody = (session: Session, run: RunControl) => Promise<void>;

// The frame of every sync run: the indicator shows "syncing" while it works and then follows
// the outcome; on failure `report` tells of it. Each session a refresh gives is held at once
// (its old refresh token is spent); a failed run that got none takes over what the store holds.
// Nothing changes once the run is stale.
const syncFrame =
  ({ held, setNetworkStatus, refreshQueue }: SyncWorkNeeds) =>
  (body: RunBody, report: (e: unknown) => void): SyncWork =>
  async (stale, signal) => {
    const session = held.ref.current;
    if (session === null) return;
    let refreshed = false;
    const run: RunControl = {
      stale,
      signal,
      hold: (next) => {
        if (stale()) return;
        refreshed = true;
        held.adopt(next);
      },
    };
    setNetworkStatus('syncing');
    try {
      await body(session, run);
      if (stale()) return;
      setNetworkStatus('online');
    } catch (e) {
      logEvent('warn', `sync: ${failureText(e)}`);
      if (stale()) return;
      if (!refreshed) await adoptStoredSession(held, stale);
      if (stale()) return;
      setNetworkStatus(statusByConnection());
      report(e);
    } finally {
      void refreshQueue();
    }
  };

export function createSyncWorks(needs: SyncWorkNeeds): SyncWorks {
  const { showFetchedUnless, showError } = needs;
  const syncWork = syncFrame(needs);
  return {
    first: syncWork(
      async (session, run) => {
        run.hold(await SalesUploader.refreshCatalogue(session, showFetchedUnless(run.stale), run));
      },
      (e) => showError(failureText(e)),
    ),
    tick: syncWork(
      async (session, run) => {
        const uploaded = await SalesUploader.uploadPendingSales(session, run);
        if (uploaded !== session) run.hold(uploaded);
        if (run.stale()) return;
        run.hold(await SalesUploader.refreshCatalogue(uploaded, showFetchedUnless(run.stale), run));
      },
      (e) => console.warn(syncWarning, failureText(e)),
    ),
    paymentUpload: syncWork(
      async (session, run) => {
        const uploaded = await SalesUploader.uploadPendingSales(session, run);
        if (uploaded !== session) run.hold(uploaded);
      },
      () => {},
    ),
  };
}
