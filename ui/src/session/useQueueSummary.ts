// What waits in the sales queue, for the top bar.
import { useState } from 'preact/hooks';

import type { QueueSummary } from '../core/types';
import { getQueueSummary } from '../host/hostCommands';

export interface QueueState {
  /** As last read; null before the first read. */
  queue: QueueSummary | null;
  /** Read after each payment and each upload run; a failed read keeps what is shown. */
  refreshQueue: () => Promise<void>;
}

export function useQueueSummary(): QueueState {
  const [queue, setQueue] = useState<QueueSummary | null>(null);
  const refreshQueue = async () => {
    try {
      setQueue(await getQueueSummary());
    } catch {
      // The next payment or run reads it again.
    }
  };
  return { queue, refreshQueue };
}
