import { describe, expect, it } from 'vitest';

import {
  cashReceived,
  formatAmount,
  lineAmount,
  parseAmount,
  parseCashAmount,
  startsCashAmount,
  sumAmounts,
  toSom,
  tyiyn,
  type Tyiyn,
} from './money';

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

  it('reads an amount in whole tyiyn, whose float is the one its text reads as', () => {
    for (const text of ['0.01', '877,5', '12.', '999999999.99', '0.07', '1.15']) {
      const amount = parseAmount(text);
      expect(Number.isInteger(amount)).toBe(true);
      expect(toSom(amount as Tyiyn)).toBe(Number(text.replace(',', '.')));
    }
    expect(parseAmount('1000.005')).toBeNull();
  });
});

describe('rounding to tyiyn', () => {
  // One rule: two decimals from the exact double value, an exact half away from zero.
  it.each([
    [0.1 + 0.2, 30],
    [0.125, 13], // exactly a half
    [-0.125, -13],
    [0.045, 4], // 0.04499999999999999833…
    [0.015, 1], // 0.01499999999999999944…
    [0.035, 4], // 0.03500000000000000333…
    [1.005, 100], // 1.00499999999999989342…
    [19.99 * 3, 5997], // 59.96999999999999886…
    [877, 87700],
    [-0.004, 0],
  ])('%s is %s tyiyn', (som, amount) => {
    expect(tyiyn(som)).toBe(amount);
    expect(Object.is(tyiyn(som), -0)).toBe(false);
  });

  it.each<[string, [number, number][], number]>([
    ['a price with three decimals, once', [[0.045, 1]], 4],
    ['19.99 three times: the product rounded once', [[19.99, 3]], 5997],
    ['three decimals times a quantity, not the rounded price times it', [[12.345, 3]], 3704],
    [
      '0.015 and 0.045: each line rounded, then summed',
      [
        [0.015, 1],
        [0.045, 1],
      ],
      5,
    ],
    ['a quantity with thousandths', [[100, 0.255]], 2550],
  ])('%s', (_case, lines, total) => {
    expect(sumAmounts(lines.map(([price, qty]) => lineAmount(price, qty)))).toBe(total);
  });

  it.each([
    [4, '0.04'],
    [5997, '59.97'],
    [0, '0.00'],
    [-1, '-0.01'],
    [-150, '-1.50'],
    [99999999999, '999999999.99'],
  ])('shows %s tyiyn as %s', (amount, text) => {
    expect(formatAmount(amount as Tyiyn)).toBe(text);
  });
});

describe('the query paid in cash with', () => {
  it.each([
    ['', null],
    ['хлеб', null],
    ['Молоко 3.2%', null],
    ['100.5', 10050],
    ['100,50', 10050],
    ['0.04', 4],
    ['1.005', 'refused'],
    ['5 000', 'refused'],
    ['1234567890', 'refused'],
    ['100ю50', 'refused'],
    ['12abc', 'refused'],
  ])('%j: %j', (query, outcome) => {
    expect(cashReceived(query)).toBe(outcome);
  });
});
