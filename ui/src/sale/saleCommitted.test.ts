import { afterEach, describe, expect, it, vi } from 'vitest';

import { setTransport } from '../host/bridge';
import type { JsonObject, LocalSale } from '../core/types';
import { runSaleCommitted, saleCommittedReactions, type CommittedKind, type SaleCommittedNeeds } from './saleCommitted';

const sale: LocalSale = {
  saleUuid: 's-1',
  timestamp: '2026-01-01T10:00:00.000Z',
  userId: 'u',
  deviceId: 'd',
  pointId: 'p',
  paymentMethod: 'cash',
  total: 45.5,
  status: 'pending',
  lines: [{ productId: 'p1', name: 'Чай', unitPrice: 45.5, qty: 1 }],
};

afterEach(() => setTransport(undefined));

describe('a committed sale', () => {
  const needNames = ['refreshQueue', 'uploadAfterPayment', 'printSale', 'refreshParked'] as const;
  const kinds: CommittedKind[] = ['sale', 'refund'];
  // Each need failing in turn, and none.
  const failing = [null, ...needNames];

  it.each(kinds.flatMap((kind) => failing.map((fails) => [kind, fails] as const)))(
    '(%s) reaches every need once, in order, with %s throwing',
    (kind, fails) => {
      const logged: JsonObject[] = [];
      setTransport({
        send: (name, args) => {
          if (name === 'log|write') logged.push(args);
          return Promise.resolve(null);
        },
      });
      const order: string[] = [];
      const needs = Object.fromEntries(
        needNames.map((name) => [
          name,
          vi.fn(() => {
            order.push(name);
            if (name === fails) throw new Error('printer gone');
          }),
        ]),
      ) as unknown as Record<(typeof needNames)[number], ReturnType<typeof vi.fn>> & SaleCommittedNeeds;
      runSaleCommitted(needs, { sale, kind });
      expect(order).toEqual(needNames);
      expect(needs.printSale).toHaveBeenCalledWith('s-1');
      const reaction = Object.keys(saleCommittedReactions)[needNames.findIndex((n) => n === fails)];
      expect(logged).toEqual(
        fails === null ? [] : [{ level: 'warn', message: `after sale s-1: ${reaction}: Error: printer gone` }],
      );
    },
  );
});
