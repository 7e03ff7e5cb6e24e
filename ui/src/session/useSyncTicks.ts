// The synchronisation cycle of the screen: the one run in flight and the session generation
// (server/syncCycle.ts), and the 7-second tick timer while a session is held.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

import { failureText } from '../core/errors';
import type { Session } from '../core/types';
import { logEvent } from '../host/diagnostics';
import { SessionStore } from '../server/sessionStore';
import { createSyncCycle, syncIntervalMs, type SyncCycle } from '../server/syncCycle';
import { connected, syncWarning } from './connection';
import type { Ref } from './useHeldSession';
import type { SyncWorks } from './syncWork';

export interface SyncTicks {
  cycle: SyncCycle;
  /** Begins the cycle of the held session: the first sync when online, then a run each tick. */
  beginCycle: () => void;
  /** Stops the tick timer. */
  endTicks: () => void;
}

export function useSyncTicks(
  sessionRef: Ref<Session | null>,
  works: Pick<SyncWorks, 'first' | 'tick'>,
  refreshQueue: () => Promise<void>,
): SyncTicks {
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

  // Adopting refreshed tokens changes the session but not the signed-in flag, so it neither
  // restarts the cycle nor syncs again at once. The tick timer ends with the session or the screen.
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
        cycle.start(generation, works.first);
      })();
    }
    ticks.current = setInterval(() => {
      if (!active()) return;
      // Offline the queue only grows older: the text follows its age.
      if (!connected()) {
        void refreshQueue();
        return;
      }
      cycle.start(generation, works.tick);
    }, syncIntervalMs);
  };

  const endTicks = () => {
    if (ticks.current === null) return;
    clearInterval(ticks.current);
    ticks.current = null;
  };

  return { cycle, beginCycle, endTicks };
}

/**
 * A sign-in's cycle begins as the sales screen comes into the page (a stored session's began
 * earlier, as start-up adopted it); the ticks end with the session.
 */
export function useCycleWhileSignedIn(signedIn: boolean, { beginCycle, endTicks }: SyncTicks): void {
  useLayoutEffect(() => {
    if (!signedIn) return;
    beginCycle();
    return endTicks;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per sign-in; the flows read refs
  }, [signedIn]);
}
