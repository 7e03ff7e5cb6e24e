import { describe, expect, it } from 'vitest';

import { parseCashAmount, startsCashAmount, toCents } from './cashAmount';

describe('parseCashAmount', () => {
  it.each([
    ['1000', 1000],
    ['0', 0],
    ['877.5', 877.5],
    ['877,50', 877.5],
    ['12,', 12],
    ['12.', 12],
    ['0.01', 0.01],
    ['007', 7],
    ['999999999.99', 999999999.99],
    ['1000.005', null], // three decimals
    ['1000,1,2', null],
    ['1.2.3', null],
    ['.5', null],
    [',', null],
    ['', null],
    ['1000000000', null], // ten whole digits: more than a till holds
    ['99999999999999999999', null],
    ['1e5', null],
    ['-5', null],
    ['+5', null],
    [' 5', null],
    ['5 ', null],
    ['12 34', null],
    ['молоко', null],
    ['٣', null], // digits of other scripts are not amounts
  ])('%j is %j', (text, amount) => {
    expect(parseCashAmount(text)).toBe(amount);
  });

  it('lets an amount be typed one key at a time', () => {
    expect(['', '1', '12', '12,', '12,5', '12,50'].every(startsCashAmount)).toBe(true);
    expect(startsCashAmount('12,505')).toBe(false);
    expect(startsCashAmount('a')).toBe(false);
  });

  it('counts in tyiyn as amounts are shown', () => {
    expect(toCents(0.1 + 0.2)).toBe(30);
    expect(toCents(0.125)).toBe(13);
    expect(toCents(877)).toBe(87700);
  });
});
