// What follows once a sale is committed to the local queue: one path for every committed sale
// (a receipt paid; goods taken back against one, stored as a sale too, can take the same path). The
// reactions are one list, each run once per sale in its order; one that fails is logged and
// leaves the others to run. Nothing here waits: each reaction starts its work and returns.
import { useRef, useState } from 'preact/hooks';

import { failureText } from '../core/errors';
import type { LocalSale } from '../core/types';
import { logEvent } from '../host/diagnostics';

/** What was committed: a receipt paid, or goods taken back against one. */
export type CommittedKind = 'sale' | 'refund';

export interface CommittedSale {
  sale: LocalSale;
  kind: CommittedKind;
}

/** What the reactions work with, given by the screen. */
export interface SaleCommittedNeeds {
  /** Reads what waits in the queue again (the top bar). */
  refreshQueue: () => void;
  /** Uploads the queue at once, when online and signed in, unless a run is going. */
  uploadAfterPayment: () => void;
  /** Prints the slip of the sale stored under `saleUuid`. */
  printSale: (saleUuid: string) => void;
  /** Reads the count of receipts parked at the sales point again (the top bar). */
  refreshParked: () => void;
}

type Reaction = (needs: SaleCommittedNeeds, committed: CommittedSale) => void;

/** Every reaction to a committed sale, by name, in the order they run. */
export const saleCommittedReactions: Readonly<Record<string, Reaction>> = {
  queue: (needs) => needs.refreshQueue(),
  upload: (needs) => needs.uploadAfterPayment(),
  slip: (needs, { sale }) => needs.printSale(sale.saleUuid),
  parked: (needs) => needs.refreshParked(),
};

/** Tells of a sale committed: runs each reaction once. */
export type SaleCommitted = (sale: LocalSale, kind: CommittedKind) => void;

/** Runs every reaction to `committed`; one that throws is logged, and the rest still run. */
export function runSaleCommitted(needs: SaleCommittedNeeds, committed: CommittedSale): void {
  for (const [name, react] of Object.entries(saleCommittedReactions)) {
    try {
      react(needs, committed);
    } catch (e) {
      logEvent('warn', `after sale ${committed.sale.saleUuid}: ${name}: ${failureText(e)}`);
    }
  }
}

export interface CommittedSales {
  /** The same function for the life of the screen; runs the reactions with the needs last given. */
  committed: SaleCommitted;
  /** Gives the needs the reactions work with (at each render: the hooks that own them come later). */
  follow: (needs: SaleCommittedNeeds) => void;
}

/** The path of committed sales on the screen. */
export function useCommittedSales(): CommittedSales {
  const needs = useRef<SaleCommittedNeeds | null>(null);
  const [committed] = useState(() => (sale: LocalSale, kind: CommittedKind) => {
    if (needs.current !== null) runSaleCommitted(needs.current, { sale, kind });
  });
  return {
    committed,
    follow: (next) => {
      needs.current = next;
    },
  };
}
