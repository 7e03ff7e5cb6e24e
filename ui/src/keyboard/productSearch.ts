// Finding products by what is typed or scanned: the catalogue's search keys, made once per
// catalogue, and the match of a query or a code against them. Pure.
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
  byCode: Map<string, Product>;
}

export function indexCatalogue(products: Product[]): CatalogueIndex {
  const byCode = new Map<string, Product>();
  for (const product of products) {
    const code = normalizeCode(product.sku);
    if (code !== '' && !byCode.has(code)) byCode.set(code, product);
  }
  return {
    products,
    keys: products.map((p) => normalizeText(`${p.name}\n${p.sku}`)),
    byCode,
  };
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
  return index.byCode.get(normalizeCode(code)) ?? null;
}
