import { describe, expect, it } from 'vitest';

import { queueText } from './queueSummaryText';

const now = Date.parse('2026-03-10T12:00:00.000Z');
const hoursAgo = (h: number) => new Date(now - h * 3_600_000).toISOString();

describe('the queue text of the top bar', () => {
  it.each([
    ['nothing read yet', null, null],
    ['an empty queue', { waiting: 0, failed: 0, oldestTimestamp: null }, null],
    ['fresh sales', { waiting: 3, failed: 0, oldestTimestamp: hoursAgo(2) }, { text: 'В очереди: 3', warning: false }],
    [
      'a day exactly is not yet late',
      { waiting: 1, failed: 0, oldestTimestamp: hoursAgo(24) },
      { text: 'В очереди: 1', warning: false },
    ],
    [
      'older than a day',
      { waiting: 2, failed: 0, oldestTimestamp: hoursAgo(26.5) },
      { text: 'В очереди: 2, старейшей 26 ч', warning: true },
    ],
    [
      'days old',
      { waiting: 2, failed: 0, oldestTimestamp: hoursAgo(80) },
      { text: 'В очереди: 2, старейшей 3 дн', warning: true },
    ],
    [
      'a failed sale warns at once',
      { waiting: 4, failed: 1, oldestTimestamp: new Date(now - 5 * 60_000).toISOString() },
      { text: 'В очереди: 4, с ошибкой: 1, старейшей 5 мин', warning: true },
    ],
    [
      'a clock ahead of the sale time reads as no age',
      { waiting: 1, failed: 1, oldestTimestamp: hoursAgo(-3) },
      { text: 'В очереди: 1, с ошибкой: 1, старейшей 0 мин', warning: true },
    ],
    [
      'a time that does not parse shows no age',
      { waiting: 1, failed: 1, oldestTimestamp: 'вчера' },
      { text: 'В очереди: 1, с ошибкой: 1', warning: true },
    ],
  ])('%s', (_name, summary, expected) => {
    expect(queueText(summary, now)).toEqual(expected);
  });
});
