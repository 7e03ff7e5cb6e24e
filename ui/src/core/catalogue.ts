// A catalogue fetched again is mostly the catalogue on screen. Keeping the objects of the products
// that did not change (and the whole list when nothing did) lets the grid skip their cards, so a
// refresh of 10,000 unchanged products draws nothing. Pure.
import type { CatalogueUpdate, JsonObject, Product } from './types';

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  return JSON.stringify(a) === JSON.stringify(b);
}

/** Whether two products have the same keys with the same values (in any key order). */
export function sameProduct(a: Product, b: Product): boolean {
  if (a === b) return true;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  const own: JsonObject = a;
  const other: JsonObject = b;
  return keys.every((k) => Object.hasOwn(other, k) && sameValue(own[k], other[k]));
}

/** Whether two catalogues list the same products in the same order. */
export function sameCatalogue(a: Product[], b: Product[]): boolean {
  return a === b || (a.length === b.length && b.every((p, i) => sameProduct(a[i], p)));
}

// The fields the local cache keeps of a product; no photo is kept as none.
const storedFields = ['id', 'sku', 'name', 'category', 'price', 'updatedAt'] as const;

/**
 * Whether caching `fetched` would leave a cache holding `cached` as it is: the same products by
 * their stored fields, in any order (the cache keeps no order) and whatever else they carry.
 */
export function sameStoredCatalogue(cached: Product[], fetched: Product[]): boolean {
  const byId = new Map(cached.map((p) => [p.id, p]));
  return (
    cached.length === fetched.length &&
    byId.size === cached.length &&
    new Set(fetched.map((p) => p.id)).size === fetched.length &&
    fetched.every((p) => {
      const old = byId.get(p.id);
      return (
        old !== undefined &&
        storedFields.every((k) => old[k] === p[k]) &&
        (old.photoUrl ?? null) === (p.photoUrl ?? null)
      );
    })
  );
}

/**
 * The catalogue to show for `fetched`: `shown` itself when every product is the same, in the same
 * order; otherwise `fetched` in its own order, with each unchanged product's object from `shown`.
 */
export function mergeCatalogue(shown: Product[], fetched: Product[]): Product[] {
  if (sameCatalogue(shown, fetched)) return shown;
  const byId = new Map(shown.map((p) => [p.id, p]));
  return fetched.map((p) => {
    const old = byId.get(p.id);
    return old !== undefined && sameProduct(old, p) ? old : p;
  });
}

/** The catalogue on screen, with the host's number of it (null: not a list the host handed out). */
export interface ShownList {
  products: Product[];
  version: number | null;
}

/**
 * The list to show after `update`. An update of changes applies only to the list it was made
 * against; against any other, the list stays and loses its number, so that the next update is
 * whole.
 */
export function applyCatalogueUpdate(shown: ShownList, update: CatalogueUpdate): ShownList {
  const { version } = update;
  if (update.products !== undefined) return { products: mergeCatalogue(shown.products, update.products), version };
  if (update.since === null || update.since !== shown.version) return { products: shown.products, version: null };
  if (update.same === true) return { products: shown.products, version };
  const changed = new Map((update.changed ?? []).map((p) => [p.id, p]));
  if (update.order === undefined) {
    return { products: shown.products.map((p) => changed.get(p.id) ?? p), version };
  }
  const byId = new Map(shown.products.map((p) => [p.id, p]));
  const products: Product[] = [];
  for (const id of update.order) {
    const p = changed.get(id) ?? byId.get(id);
    if (p === undefined) return { products: shown.products, version: null };
    products.push(p);
  }
  return { products, version };
}
