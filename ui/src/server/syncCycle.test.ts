// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';

import { createSyncCycle, runDeadlineMs, type SyncCycle } from './syncCycle';

// A promise whose settling the test decides.
function deferred() {
  let resolve!: () => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('sync cycle', () => {
  it('runs one run at a time: a start while one is in flight is skipped', async () => {
    const cycle = createSyncCycle(async () => {});
    const first = deferred();
    const work = vi.fn(() => first.promise);
    const run = cycle.start(0, work);
    expect(run).not.toBeNull();
    expect(cycle.running()).toBe(run);
    const skipped = vi.fn(async () => {});
    expect(cycle.start(0, skipped)).toBeNull();
    first.resolve();
    await run;
    expect(skipped).not.toHaveBeenCalled();
    expect(cycle.running()).toBeNull();
    expect(cycle.start(0, skipped)).not.toBeNull();
    expect(skipped).toHaveBeenCalledTimes(1);
  });

  it('starts nothing for a generation that has ended', () => {
    const cycle = createSyncCycle(async () => {});
    const generation = cycle.generation();
    cycle.end();
    const work = vi.fn(async () => {});
    expect(cycle.start(generation, work)).toBeNull();
    expect(work).not.toHaveBeenCalled();
    expect(cycle.start(cycle.generation(), work)).not.toBeNull();
  });

  it.each([
    ['a run that succeeds', (d: ReturnType<typeof deferred>) => d.resolve()],
    ['a run that fails', (d: ReturnType<typeof deferred>) => d.reject(new Error('API error 503: '))],
  ])('tells %s that it went stale and tidies up before the next run may start', async (_case, settle) => {
    const order: string[] = [];
    const tidied = deferred();
    const cycle = createSyncCycle(() => {
      order.push('tidy');
      return tidied.promise;
    });
    const body = deferred();
    let stale: () => boolean = () => true;
    const run = cycle.start(0, (s) => {
      stale = s;
      return body.promise;
    });
    expect(stale()).toBe(false);
    cycle.end();
    expect(stale()).toBe(true);
    settle(body);
    await Promise.resolve();
    await Promise.resolve();
    expect(order).toEqual(['tidy']);
    // Still in flight while the store is being tidied.
    expect(cycle.start(cycle.generation(), async () => {})).toBeNull();
    tidied.resolve();
    await run?.catch(() => {});
    expect(cycle.running()).toBeNull();
  });

  it('does not tidy up after a run that ends while its generation is current', async () => {
    const tidy = vi.fn(async () => {});
    const cycle = createSyncCycle(tidy);
    await cycle.start(0, async () => {});
    expect(tidy).not.toHaveBeenCalled();
  });

  it('abandons a run that outlives its deadline: stale, no longer in flight, tidied once it ends', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const tidy = vi.fn(async () => {});
      const cycle = createSyncCycle(tidy);
      const hung = deferred(); // an answer dripping a byte at a time
      let stale: () => boolean = () => true;
      const run = cycle.start(0, (s) => {
        stale = s;
        return hung.promise;
      });
      await vi.advanceTimersByTimeAsync(runDeadlineMs - 1);
      expect(stale()).toBe(false);
      expect(cycle.start(0, async () => {})).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(stale()).toBe(true);
      expect(cycle.running()).toBeNull();
      // The next tick starts a new run, in the same generation; the old one's end leaves it be.
      const next = deferred();
      const nextRun = cycle.start(0, () => next.promise);
      expect(nextRun).not.toBeNull();
      hung.resolve();
      await run;
      expect(tidy).toHaveBeenCalledTimes(1);
      expect(cycle.running()).toBe(nextRun);
      next.resolve();
      await nextRun;
      expect(cycle.running()).toBeNull();
      expect(tidy).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['outlives its deadline', async () => vi.advanceTimersByTimeAsync(runDeadlineMs)],
    ['belongs to a generation that ends (a sign-out)', async (cycle: SyncCycle) => cycle.end()],
  ])('aborts the signal of a run that %s, and of no other', async (_case, abandon) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const cycle = createSyncCycle(async () => {});
      // A run that ended before: its signal stays as it was.
      let earlier: AbortSignal | undefined;
      await cycle.start(0, async (_stale, signal) => {
        earlier = signal;
      });
      const hung = deferred();
      let signal: AbortSignal | undefined;
      const run = cycle.start(0, (_stale, s) => {
        signal = s;
        return hung.promise;
      });
      await vi.advanceTimersByTimeAsync(runDeadlineMs - 1);
      expect(signal?.aborted).toBe(false);
      await abandon(cycle);
      expect(signal?.aborted).toBe(true);
      expect(earlier?.aborted).toBe(false);
      hung.resolve();
      await run;
      // A run started afterwards has a signal of its own.
      let next: AbortSignal | undefined;
      await cycle.start(cycle.generation(), async (_stale, s) => {
        next = s;
      });
      expect(next?.aborted).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
