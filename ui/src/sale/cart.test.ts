// @vitest-environment node
import { describe, expect, it } from 'vitest';

import { addLine, addUnits, addWeighed, cartAmount, cartTotal, pendingSale, withWeighings } from './cart';
import { formatAmount } from '../core/money';
import type { CartLine, Product } from '../core/types';

function product(id: string, name: string, price: number): Product {
  return { id, sku: `sku-${id}`, name, category: 'Напитки', price, photoUrl: null, updatedAt: '2026-01-01' };
}
const tea = product('p1', 'Чай', 45.5);
const bread = product('p2', 'Хлеб', 30);
const line = (p: Product, qty: number): CartLine => ({ productId: p.id, name: p.name, unitPrice: p.price, qty });

describe('addLine', () => {
  it.each<[string, Product[], CartLine[]]>([
    ['a first product makes one line', [tea], [line(tea, 1)]],
    ['new products go to the end', [tea, bread], [line(tea, 1), line(bread, 1)]],
    ['a repeat adds a unit to its line, in its place', [tea, bread, tea], [line(tea, 2), line(bread, 1)]],
  ])('%s', (_case, clicks, expected) => {
    expect(clicks.reduce(addLine, [])).toEqual(expected);
  });

  it('keeps the name and price a line was added with, and leaves the given cart alone', () => {
    const cart = [line(tea, 1)];
    const next = addLine(cart, { ...tea, name: 'Чай зелёный', price: 50 });
    expect(next).toEqual([line(tea, 2)]);
    expect(cart).toEqual([line(tea, 1)]);
  });
});

describe('cartTotal', () => {
  it.each<[string, CartLine[], number]>([
    ['an empty cart', [], 0],
    ['price times quantity, summed', [line(tea, 2), line(bread, 1)], 121],
  ])('%s', (_case, cart, total) => {
    expect(cartTotal(cart)).toBe(total);
  });
});

describe('the sale as queued', () => {
  const head = {
    saleUuid: 'u-1',
    timestamp: '2026-12-18T10:00:00.000Z',
    userId: 'user-1',
    deviceId: 'dev-1',
    pointId: 'point-3',
    paymentMethod: 'cash',
  };
  const sale = (...lines: [number, number][]) =>
    pendingSale(
      head,
      lines.reduce((cart: CartLine[], [price, qty], i) => addUnits(cart, product(`p${i}`, `n${i}`, price), qty), []),
    );
  const json = (total: string, lines: string) =>
    `{"saleUuid":"u-1","timestamp":"2026-12-18T10:00:00.000Z","userId":"user-1","deviceId":"dev-1",` +
    `"pointId":"point-3","paymentMethod":"cash","total":${total},"status":"pending","lines":[${lines}]}`;
  const l = (i: number, price: string, qty: number) =>
    `{"productId":"p${i}","name":"n${i}","unitPrice":${price},"qty":${qty}}`;

  // The wire's total is the unit prices times the quantities summed as doubles, not the rounded
  // amounts the receipt shows: these bytes are what the desk has always sent.
  it.each<[string, [number, number][], string, number]>([
    ['three decimals', [[12.345, 1]], json('12.345', l(0, '12.345', 1)), 1235], // 12.3450000000000006…
    [
      'three decimals times 3, and 0.1 times 3',
      [
        [12.345, 3],
        [0.1, 3],
      ],
      json('37.335', `${l(0, '12.345', 3)},${l(1, '0.1', 3)}`),
      3734,
    ],
    ['19.99 times 3', [[19.99, 3]], json('59.97', l(0, '19.99', 3)), 5997],
    [
      '0.1 and 0.2',
      [
        [0.1, 1],
        [0.2, 1],
      ],
      json('0.30000000000000004', `${l(0, '0.1', 1)},${l(1, '0.2', 1)}`),
      30,
    ],
    [
      'whole and half som',
      [
        [45.5, 2],
        [30, 1],
      ],
      json('121', `${l(0, '45.5', 2)},${l(1, '30', 1)}`),
      12100,
    ],
    ['0.045', [[0.045, 1]], json('0.045', l(0, '0.045', 1)), 4],
    [
      '1.005 times 7, and 0.015',
      [
        [1.005, 7],
        [0.015, 1],
      ],
      json('7.049999999999999', `${l(0, '1.005', 7)},${l(1, '0.015', 1)}`),
      705, // the total 7.0499999… shown as 7.05, though the lines show 7.03 (7.0349999…) and 0.01
    ],
  ])('%s', (_case, lines, bytes, shown) => {
    const queued = sale(...lines);
    expect(JSON.stringify(queued)).toBe(bytes);
    expect(cartAmount(queued.lines)).toBe(shown);
  });
});

describe('weighed lines', () => {
  const cheese = product('p7', 'Сыр', 1240);
  const nuts = product('p8', 'Орехи', 99.99);
  // The amount is unit price times weight rounded once; on the wire the weight is the float.
  it.each<[string, Product, number, number, string]>([
    ['a label of 1,250 g', cheese, 1250, 1.25, '1550.00'],
    ['0.456 kg at 99.99 rounds once', nuts, 456, 0.456, '45.60'], // 45.59544
    ['a gram', cheese, 1, 0.001, '1.24'],
  ])('%s', (_case, p, thousandths, qty, amount) => {
    const lines = addWeighed([], p, thousandths);
    expect(lines).toMatchObject([{ productId: p.id, qty, weighed: true }]);
    expect(formatAmount(cartAmount(lines))).toBe(amount);
  });

  it('a weighing is never merged, and goes to the host and the server as a plain line', () => {
    const cart = addUnits(addWeighed(addWeighed(addLine([], tea), tea, 456), tea, 456), tea, 1);
    expect(cart.map((l) => l.qty)).toEqual([2, 0.456, 0.456]);
    expect(new Set(cart.map((l) => l.key ?? l.productId)).size).toBe(3);
    const head = { saleUuid: 'u', timestamp: 't', userId: 'u1', deviceId: 'd', pointId: 'p', paymentMethod: 'card' };
    expect(JSON.stringify(pendingSale(head, cart).lines)).toBe(
      '[{"productId":"p1","name":"Чай","unitPrice":45.5,"qty":2},' +
        '{"productId":"p1","name":"Чай","unitPrice":45.5,"qty":0.456},' +
        '{"productId":"p1","name":"Чай","unitPrice":45.5,"qty":0.456}]',
    );
  });

  it('lines read back from the host: a fractional qty is a weighing again, each apart', () => {
    const back = withWeighings([line(tea, 0.5), line(tea, 0.5), line(bread, 2)]);
    expect(back.map((l) => [l.weighed ?? false, l.key ?? l.productId])).toEqual([
      [true, 'p1#1'],
      [true, 'p1#2'],
      [false, 'p2'],
    ]);
    expect(addUnits(back, tea, 1).map((l) => l.qty)).toEqual([0.5, 0.5, 2, 1]);
  });
});
