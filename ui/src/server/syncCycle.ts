// The bookkeeping of the synchronisation cycle, apart from any screen: the one sync run in flight
// and the generation of the session that runs belong to.
//
// A sync run (first sync, timer tick, upload after a payment) is told whether it has gone stale:
// the session it started under has ended (sign-out) or the screen is gone. A stale run changes
// nothing on the screen.
export type SyncWork = (stale: () => boolean) => Promise<void>;

export const syncIntervalMs = 7000;

export interface SyncCycle {
  /** The current generation; a run started under an older one is stale. */
  generation(): number;
  /** Ends the current generation: a sign-out, or the end of the screen. */
  end(): void;
  /**
   * Starts a run unless one is in flight (then this run is skipped: the queued sales stay queued
   * and the next tick takes them) or the generation has already moved on. Runs never overlap,
   * so a refresh token is never sent twice.
   */
  start(generation: number, work: SyncWork): Promise<void> | null;
  /** The run in flight, if any. */
  running(): Promise<void> | null;
}

/** `afterStaleRun` is awaited when a run finishes after its generation ended, before the next may start. */
export function createSyncCycle(afterStaleRun: () => Promise<void>): SyncCycle {
  let current = 0;
  let inFlight: Promise<void> | null = null;
  return {
    generation: () => current,
    end: () => {
      current += 1;
    },
    start(generation, work) {
      if (inFlight !== null || current !== generation) return null;
      const stale = () => current !== generation;
      const run = (async () => {
        try {
          await work(stale);
        } finally {
          if (stale()) await afterStaleRun();
          inFlight = null;
        }
      })();
      inFlight = run;
      return run;
    },
    running: () => inFlight,
  };
}
