// The queue text of the top bar: how many sales wait, and, when one failed or the oldest has
// waited more than a day, a warning with the oldest's age (payment providers void offline
// payments after one to three days).
import type { QueueSummary } from '../core/types';

export const warnAfterMs = 24 * 60 * 60 * 1000;

export interface QueueText {
  text: string;
  warning: boolean;
}

/** "45 мин", "26 ч", "3 дн". */
export function formatAge(ms: number): string {
  const minutes = Math.max(0, Math.floor(ms / 60_000));
  if (minutes < 60) return `${minutes} мин`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `${hours} ч`;
  return `${Math.floor(hours / 24)} дн`;
}

/** Nothing while the queue is empty. */
export function queueText(summary: QueueSummary | null, now: number): QueueText | null {
  if (summary === null || summary.waiting <= 0) return null;
  const oldest = summary.oldestTimestamp === null ? NaN : Date.parse(summary.oldestTimestamp);
  const age = Number.isNaN(oldest) ? null : now - oldest;
  const warning = summary.failed > 0 || (age !== null && age > warnAfterMs);
  let text = `В очереди: ${summary.waiting}`;
  if (warning) {
    if (summary.failed > 0) text += `, с ошибкой: ${summary.failed}`;
    if (age !== null) text += `, старейшей ${formatAge(age)}`;
  }
  return { text, warning };
}
