// The bookkeeping of the synchronisation cycle, apart from any screen: the one sync run in flight
// and the generation of the session that runs belong to.
//
// A sync run (first sync, timer tick, upload after a payment) is told whether it has gone stale:
// the session it started under has ended (sign-out), the screen is gone, or the run has outlived
// its deadline. A stale run changes nothing on the screen. Its signal is aborted as it goes stale,
// so that the requests it has open are cancelled in the host at once rather than holding a
// transfer (and a worker) until their own deadline.
export type SyncWork = (stale: () => boolean, signal: AbortSignal) => Promise<void>;

export const syncIntervalMs = 7000;

// How long one run may take before it is abandoned, as a sign-out abandons it, so that the next
// tick starts a new one. A server or proxy that sends an answer a byte at a time would otherwise
// hold the one run in flight, and with it every upload and refresh, until the program restarts.
// Two minutes: a healthy run takes seconds; the longest one is the catalogue refresh, and 10,000
// products (about 2.5 MB) still arrive in time over a link of 25 KB/s; an upload run cut short
// leaves its remaining sales queued for the next run. A sale paid while a run hangs thus reaches
// the server within about two minutes and a tick.
export const runDeadlineMs = 120_000;

export interface SyncCycle {
  /** The current generation; a run started under an older one is stale. */
  generation(): number;
  /** Ends the current generation: a sign-out, or the end of the screen. */
  end(): void;
  /**
   * Starts a run unless one is in flight (then this run is skipped: the queued sales stay queued
   * and the next tick takes them) or the generation has already moved on. Runs never overlap
   * while they last; a run past its deadline is stale and no longer counts as in flight.
   */
  start(generation: number, work: SyncWork): Promise<void> | null;
  /** The run in flight, if any. */
  running(): Promise<void> | null;
}

/**
 * `afterStaleRun` is awaited when a stale run finishes (its generation ended, or it outlived its
 * deadline), before the next may start if it is still the run in flight.
 */
export function createSyncCycle(afterStaleRun: () => Promise<void>): SyncCycle {
  let current = 0;
  let inFlight: Promise<void> | null = null;
  // The signals of the runs still working: the one in flight, and any abandoned one not yet ended.
  const working = new Set<AbortController>();
  return {
    generation: () => current,
    end: () => {
      current += 1;
      for (const controller of working) controller.abort();
    },
    start(generation, work) {
      if (inFlight !== null || current !== generation) return null;
      let abandoned = false;
      const stale = () => abandoned || current !== generation;
      const controller = new AbortController();
      working.add(controller);
      let run: Promise<void> | null = null;
      const deadline = setTimeout(() => {
        abandoned = true;
        controller.abort();
        if (inFlight === run) inFlight = null;
      }, runDeadlineMs);
      run = (async () => {
        try {
          await work(stale, controller.signal);
        } finally {
          clearTimeout(deadline);
          working.delete(controller);
          if (stale()) await afterStaleRun();
          if (inFlight === run) inFlight = null;
        }
      })();
      inFlight = run;
      return run;
    },
    running: () => inFlight,
  };
}
