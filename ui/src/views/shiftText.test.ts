import { describe, expect, it } from 'vitest';

import { differenceText, formatShiftTime } from './shiftText';

describe('shift report texts', () => {
  it.each([
    [-50, 'Недостача: 50.00 сом'],
    [10.25, 'Излишек: 10.25 сом'],
    [0, 'Расхождений нет'],
    [-0.001, 'Расхождений нет'],
    [-0.005, 'Недостача: 0.01 сом'], // shown as 0.01: a shortage, however small
    [0.015, 'Излишек: 0.01 сом'],
    [-0.0049, 'Расхождений нет'],
  ])('a difference of %j reads %j', (difference, text) => {
    expect(differenceText(difference)).toBe(text);
  });

  it('writes times in the desk’s zone and leaves other texts as they are', () => {
    const t = new Date(2026, 11, 17, 8, 5);
    expect(formatShiftTime(t.toISOString())).toBe('17.12.2026 08:05');
    expect(formatShiftTime('not a time')).toBe('not a time');
    expect(formatShiftTime(null)).toBe('—');
  });
});
