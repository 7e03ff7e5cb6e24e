// Finding products by what is typed or scanned: the catalogue's search keys, made once per
// product, and the match of a query or a code against them.
import type { Product } from '../core/types';

/** Lower case, ё as е: what the search compares. */
export function normalizeText(text: string): string {
  return text.toLowerCase().replaceAll('ё', 'е');
}

/** A 13-digit EAN with a leading 0 is the 12-digit UPC-A code it carries. */
export function normalizeCode(code: string): string {
  const trimmed = code.trim();
  return /^0\d{12}$/.test(trimmed) ? trimmed.slice(1) : trimmed;
}

export interface CatalogueIndex {
  products: Product[];
  keys: string[];
  /** The products by their normalized code, the first of each code; made at the first scan. */
  byCode: () => Map<string, Product>;
}

// The search key of each product object met so far. A catalogue fetched again keeps the objects of
// the products that did not change, so a new catalogue of 10,000 products with a hundred new prices
// makes a hundred keys, not 10,000 (some megabytes of strings every few ticks on a desk left on).
// A product object is never changed once made.
const searchKeys = new WeakMap<Product, string>();

function searchKey(product: Product): string {
  let key = searchKeys.get(product);
  if (key === undefined) {
    key = normalizeText(`${product.name}\n${product.sku}`);
    searchKeys.set(product, key);
  }
  return key;
}

export function indexCatalogue(products: Product[]): CatalogueIndex {
  let codes: Map<string, Product> | null = null;
  const byCode = () => {
    if (codes !== null) return codes;
    codes = new Map();
    for (const product of products) {
      const code = normalizeCode(product.sku);
      if (code !== '' && !codes.has(code)) codes.set(code, product);
    }
    return codes;
  };
  return { products, keys: products.map(searchKey), byCode };
}

export interface QueryMatch {
  /** The products that match, in catalogue order. */
  products: Product[];
  count: number;
  /** The product when exactly one matches. */
  single: Product | null;
}

/** Every word of the query must occur in the product's name or SKU, anywhere. */
export function matchQuery(index: CatalogueIndex, query: string): QueryMatch {
  const words = normalizeText(query)
    .split(/\s+/)
    .filter((w) => w !== '');
  const products: Product[] = [];
  for (let i = 0; i < index.keys.length; i++) {
    const key = index.keys[i];
    if (words.every((w) => key.includes(w))) products.push(index.products[i]);
  }
  return { products, count: products.length, single: products.length === 1 ? products[0] : null };
}

export function findByCode(index: CatalogueIndex, code: string): Product | null {
  return index.byCode().get(normalizeCode(code)) ?? null;
}
