// A parked receipt taken back is sold at the catalogue's prices of now, not those of the day it was
// parked. Pure.
import type { CartLine, Product } from '../core/types';
import { lineKey, withWeighings } from './cart';

export interface TakenBack {
  /** The receipt's lines: each product's name and price as the catalogue has them now. */
  lines: CartLine[];
  /** The unit price a line was parked with, by its key (`lineKey`), for the lines whose price changed. */
  was: Map<string, number>;
  /** The names of the lines dropped: their products have left the catalogue. */
  dropped: string[];
}

/**
 * `parked` at the prices of `catalogue`. With no catalogue shown at all (none could be read or
 * loaded), nothing is known to have left it: the lines come back as they were parked. Weighings
 * come back as lines of their own.
 */
export function atCurrentPrices(parkedLines: CartLine[], catalogue: Product[]): TakenBack {
  const parked = withWeighings(parkedLines);
  if (catalogue.length === 0) return { lines: parked, was: new Map(), dropped: [] };
  const byId = new Map(catalogue.map((p) => [p.id, p]));
  const out: TakenBack = { lines: [], was: new Map(), dropped: [] };
  for (const line of parked) {
    const product = byId.get(line.productId);
    if (product === undefined) {
      out.dropped.push(line.name);
      continue;
    }
    if (product.price !== line.unitPrice) out.was.set(lineKey(line), line.unitPrice);
    out.lines.push({ ...line, name: product.name, unitPrice: product.price });
  }
  return out;
}
