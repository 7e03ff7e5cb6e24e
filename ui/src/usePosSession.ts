// The session of the cash desk: who is signed in, the catalogue on screen, the network indicator,
// the sign-in fields and error text, and the flows that change them (start-up, sign-in, the
// synchronisation cycle, sign-out).
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

import { ApiClient } from './apiClient';
import { requestsHandedOver } from './http';
import { mergeCatalogue } from './catalogue';
import { logEvent } from './diagnostics';
import { failureText } from './errors';
import { cacheProducts, getProducts, getQueueSummary, initDb, type QueueSummary } from './hostCommands';
import { SalesUploader, type RunControl } from './salesUploader';
import { SessionStore } from './sessionStore';
import { createSyncCycle, syncIntervalMs, type SyncWork } from './syncCycle';
import type { NetworkStatus, Product, Session } from './types';

const syncWarning = 'Ошибка синхронизации:';

/** How long a stored session's sales screen waits for its first request to be on its way. */
export const firstRequestWaitMs = 100;

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function connected(): boolean {
  return navigator.onLine;
}

function statusByConnection(): NetworkStatus {
  return connected() ? 'online' : 'offline';
}

export interface PosSession {
  session: Session | null;
  products: Product[];
  networkStatus: NetworkStatus;
  loginInput: string;
  passwordInput: string;
  errorText: string;
  deviceId: string;
  /** What waits in the sales queue, as last read; null before the first read. */
  queue: QueueSummary | null;
  setLoginInput: (text: string) => void;
  setPasswordInput: (text: string) => void;
  /** The session as the flows see it between renders. */
  heldSession: () => Session | null;
  signIn: () => Promise<void>;
  signOut: () => Promise<void>;
  /** After a sale was queued: uploads at once when online and signed in, unless a run is going. */
  uploadAfterPayment: () => void;
  /** Shows a failure in the error banner; '' takes the text `shown` down if it is still there. */
  showError: (text: string, shown?: string) => void;
}

export function usePosSession(): PosSession {
  const [session, setSession] = useState<Session | null>(null);
  const [products, setProducts] = useState<Product[]>([]);
  const [networkStatus, setNetworkStatus] = useState<NetworkStatus>(statusByConnection);
  const [loginInput, setLoginInput] = useState('');
  const [passwordInput, setPasswordInput] = useState('');
  const [errorText, setErrorText] = useState('');
  const [deviceId, setDeviceId] = useState('');
  const [queue, setQueue] = useState<QueueSummary | null>(null);

  // The login name of the cashier signed in on this screen, for the diagnostics log.
  const loginRef = useRef('');

  // Read after each payment and each upload run; a failed read keeps what is shown.
  const refreshQueue = async () => {
    try {
      setQueue(await getQueueSummary());
    } catch {
      // The next payment or run reads it again.
    }
  };

  // The session as the flows see it between renders; set together with the state, except while
  // start-up holds a stored session back: its cycle may begin, and refresh it, before the cached
  // catalogue is on screen, and the sales screen shows only with the catalogue.
  const sessionRef = useRef<Session | null>(null);
  const sessionHeldBack = useRef(false);

  const adoptSession = (next: Session | null) => {
    sessionRef.current = next;
    if (!sessionHeldBack.current) setSession(next);
  };

  // After a run that outlived its session, the store is put back to what the screen holds: a
  // refresh inside the run may have written its session after the sign-out cleared it.
  const restoreStoredSession = async () => {
    const held = sessionRef.current;
    try {
      if (held === null) await SessionStore.clearSession();
      else await SessionStore.saveSession(held);
    } catch (e) {
      console.warn(syncWarning, failureText(e));
      logEvent('warn', `sync: ${failureText(e)}`);
    }
  };

  // Sign-outs and the end of the screen end a generation; the cycle of a session is active
  // while its generation is current.
  const [cycle] = useState(() => createSyncCycle(restoreStoredSession));

  // After a failed run that held no new session: hold what the store holds. A refused token
  // refresh has cleared the store, and the held session is kept as it is.
  const adoptStoredSession = async (stale: () => boolean) => {
    try {
      const stored = await SessionStore.loadSession();
      if (!stale() && stored !== null) adoptSession(stored);
    } catch {
      // Keep the held session; the next tick tries again.
    }
  };

  // Whether a catalogue from the server has been shown: start-up's cached one is older.
  const catalogueFetched = useRef(false);

  const showProductsUnless = (stale: () => boolean) => (list: Product[]) => {
    if (stale()) return;
    catalogueFetched.current = true;
    setProducts((shown) => mergeCatalogue(shown, list));
  };

  // The frame of every sync run: the indicator shows "syncing" while it works and then follows
  // the outcome; on failure `report` tells of it. Each session a refresh gives is held at once
  // (its old refresh token is spent); a failed run that got none takes over what the store holds.
  // Nothing changes once the run is stale.
  const syncWork =
    (body: (held: Session, run: RunControl) => Promise<void>, report: (e: unknown) => void): SyncWork =>
    async (stale) => {
      const held = sessionRef.current;
      if (held === null) return;
      let refreshed = false;
      const run: RunControl = {
        stale,
        hold: (next) => {
          if (stale()) return;
          refreshed = true;
          adoptSession(next);
        },
      };
      setNetworkStatus('syncing');
      try {
        await body(held, run);
        if (stale()) return;
        setNetworkStatus('online');
      } catch (e) {
        logEvent('warn', `sync: ${failureText(e)}`);
        if (stale()) return;
        if (!refreshed) await adoptStoredSession(stale);
        if (stale()) return;
        setNetworkStatus(statusByConnection());
        report(e);
      } finally {
        void refreshQueue();
      }
    };

  const firstSyncWork = syncWork(
    async (held, run) => {
      run.hold(await SalesUploader.refreshCatalogue(held, showProductsUnless(run.stale), run));
    },
    (e) => setErrorText(failureText(e)),
  );

  const tickWork = syncWork(
    async (held, run) => {
      const uploaded = await SalesUploader.uploadPendingSales(held, run);
      if (uploaded !== held) run.hold(uploaded);
      if (run.stale()) return;
      run.hold(await SalesUploader.refreshCatalogue(uploaded, showProductsUnless(run.stale), run));
    },
    (e) => console.warn(syncWarning, failureText(e)),
  );

  // A payment's upload fails silently; the sale stays queued for the next tick.
  const paymentUploadWork = syncWork(
    async (held, run) => {
      const uploaded = await SalesUploader.uploadPendingSales(held, run);
      if (uploaded !== held) run.hold(uploaded);
    },
    () => {},
  );

  // The synchronisation cycle: runs while a session is held. Adopting refreshed tokens changes
  // the session but not the signed-in flag, so it neither restarts the cycle nor syncs again at
  // once. A stored session's cycle begins as start-up adopts it, so that the first request goes
  // out before the sales screen is drawn; a sign-in's begins as the sales screen comes into the
  // page. The tick timer ends with the session or the screen.
  const ticks = useRef<ReturnType<typeof setInterval> | null>(null);

  const beginCycle = () => {
    if (ticks.current !== null) return;
    void refreshQueue();
    const generation = cycle.generation();
    const active = () => cycle.generation() === generation;

    if (connected()) {
      void (async () => {
        // A run left over from the previous session finishes (and tidies the store) first.
        while (cycle.running() !== null) await cycle.running();
        cycle.start(generation, firstSyncWork);
      })();
    }
    ticks.current = setInterval(() => {
      if (!active()) return;
      // Offline the queue only grows older: the text follows its age.
      if (!connected()) {
        void refreshQueue();
        return;
      }
      cycle.start(generation, tickWork);
    }, syncIntervalMs);
  };

  const endTicks = () => {
    if (ticks.current === null) return;
    clearInterval(ticks.current);
    ticks.current = null;
  };

  // Start-up, once. The flows read the session through sessionRef, so the first render's
  // closures serve for the life of the screen. It starts before the first frame is drawn; the
  // sign-in screen shows until it has loaded a session.
  useLayoutEffect(() => {
    const goOnline = () => setNetworkStatus('online');
    const goOffline = () => setNetworkStatus('offline');
    window.addEventListener('online', goOnline);
    window.addEventListener('offline', goOffline);
    let mounted = true;

    void (async () => {
      try {
        await initDb();
        const stored = await SessionStore.loadSession();
        // A stored session's first sync begins as soon as the host has read the cache: the page
        // still has the catalogue's text to read (a large one takes a tenth of a second), and
        // the first request goes out meanwhile. The sales screen then waits until the request
        // is on its way (a frame at most): drawn first, it kept the request back for as long as
        // its first frame took.
        const resume = () => {
          if (!mounted || stored === null || sessionRef.current !== null) return;
          sessionHeldBack.current = true;
          sessionRef.current = stored;
          beginCycle();
        };
        const cached = await getProducts(resume);
        if (!mounted) return;
        if (sessionHeldBack.current) {
          await Promise.race([requestsHandedOver(), pause(firstRequestWaitMs)]);
          if (!mounted) return;
        }
        // A catalogue the first sync has already shown is newer than the cache.
        if (!catalogueFetched.current) setProducts(cached);
        // A cashier who signed in while start-up was still running stays signed in; so does a
        // session that the first sync has refreshed meanwhile.
        if (sessionHeldBack.current) {
          sessionHeldBack.current = false;
          adoptSession(sessionRef.current);
        } else if (sessionRef.current === null) adoptSession(stored);
        const id = await SessionStore.getDeviceId();
        if (mounted) setDeviceId(id);
      } catch (e) {
        if (!mounted) return;
        // The cache could not be read after all: the sign-in screen stays, and the cycle that
        // began for the stored session ends, as a sign-out would end it.
        if (sessionHeldBack.current) {
          sessionHeldBack.current = false;
          cycle.end();
          endTicks();
          sessionRef.current = null;
        }
        setErrorText(failureText(e));
      }
    })();

    return () => {
      mounted = false;
      cycle.end();
      endTicks();
      window.removeEventListener('online', goOnline);
      window.removeEventListener('offline', goOffline);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per screen, see above
  }, []);

  const signedIn = session !== null;
  useLayoutEffect(() => {
    if (!signedIn) return;
    beginCycle();
    return endTicks;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per sign-in, see above
  }, [signedIn]);

  const signIn = async () => {
    setErrorText('');
    let signed: Session;
    try {
      signed = await SessionStore.signIn(loginInput, passwordInput);
    } catch (e) {
      setErrorText(failureText(e));
      logEvent('warn', `sign-in failed: ${loginInput}: ${failureText(e)}`);
      return;
    }
    loginRef.current = loginInput;
    logEvent('info', `sign-in: ${loginInput}`);
    // A stored session's cycle may have begun while this screen still showed (start-up): the
    // cashier who signs in takes over, and that cycle ends.
    if (sessionRef.current !== null) {
      cycle.end();
      endTicks();
    }
    sessionHeldBack.current = false;
    adoptSession(signed);
    if (!connected()) return;
    const generation = cycle.generation();
    let list: Product[];
    try {
      list = await ApiClient.fetchProducts(signed.accessToken, signed.pointId);
    } catch (e) {
      if (cycle.generation() === generation) setErrorText(failureText(e));
      return;
    }
    if (cycle.generation() !== generation) return;
    catalogueFetched.current = true;
    setProducts((shown) => mergeCatalogue(shown, list));
    await cacheProducts(list);
  };

  const signOut = async () => {
    try {
      await SessionStore.signOut();
    } catch {
      return; // still signed in; nothing is shown
    }
    cycle.end();
    logEvent('info', loginRef.current === '' ? 'sign-out' : `sign-out: ${loginRef.current}`);
    loginRef.current = '';
    adoptSession(null);
  };

  const uploadAfterPayment = () => {
    void refreshQueue();
    if (connected() && sessionRef.current !== null) cycle.start(cycle.generation(), paymentUploadWork);
  };

  return {
    session,
    products,
    networkStatus,
    loginInput,
    passwordInput,
    errorText,
    deviceId,
    queue,
    setLoginInput,
    setPasswordInput,
    heldSession: () => sessionRef.current,
    showError: (text, shown) => {
      if (shown === undefined) setErrorText(text);
      else setErrorText((current) => (current === shown ? text : current));
    },
    signIn,
    signOut,
    uploadAfterPayment,
  };
}
