import { describe, expect, it } from 'vitest';

import { formatMoney, formatSom } from './money';

describe('formatMoney', () => {
  it.each([
    [0, '0.00'],
    [12.5, '12.50'],
    [120, '120.00'],
    // 0.125 is exact in binary: a true half, rounded away from zero.
    [0.125, '0.13'],
    [-0.125, '-0.13'],
    [2.675, '2.67'], // really 2.67499999999999982236431605997495353221893310546875
    [1.005, '1.00'], // really 1.00499999999999989341858963598497211933135986328125
    [0.1 * 3, '0.30'], // 0.30000000000000004
    [0.1 + 0.2, '0.30'],
    [-1.5, '-1.50'],
    [-0.004, '0.00'],
    [-0, '0.00'],
    [0.995, '0.99'], // really 0.99499999999999999555910790149937383830547332763671875
    [0.375, '0.38'],
    [-2.5, '-2.50'],
    [1234567.891, '1234567.89'],
    [99999999.995, '100000000.00'], // the nearest double lies just above the half
    [1e21, '1000000000000000000000.00'],
    [-2e22, '-20000000000000000000000.00'],
  ])('%s -> %s', (value, text) => {
    expect(formatMoney(value)).toBe(text);
  });

  it('appends the currency with a space', () => {
    expect(formatSom(12.5)).toBe('12.50 сом');
  });
});
