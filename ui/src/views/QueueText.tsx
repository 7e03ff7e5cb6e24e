import type { QueueSummary } from '../core/types';
import { queueText } from './queueSummaryText';

/** The queue text beside the network indicator; absent while nothing waits. */
export function QueueText({ summary }: { summary: QueueSummary | null | undefined }) {
  const shown = queueText(summary ?? null, Date.now());
  if (shown === null) return null;
  return <div class={shown.warning ? 'queue warning' : 'queue'}>{shown.text}</div>;
}
