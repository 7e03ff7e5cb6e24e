// The query typed on the sales screen, the quantity keyed for the next product, and the notices of
// a scanned code that matched nothing, a quantity out of range or an amount that is none: a small
// store apart from the views. The views subscribe to it; only the search layer re-renders on a
// keystroke, never the grid's cards.
import { findByCode, indexCatalogue, matchQuery, type CatalogueIndex, type QueryMatch } from './productSearch';
import type { Product } from '../core/types';

/** How long the notice of an unknown code, a refused quantity or a refused amount shows. */
export const missNoticeMs = 3000;

/** The quantities that may be keyed before a product. */
export const maxQuantity = 9999;

export interface SearchState {
  query: string;
  /** The match of a non-empty query; null while nothing is typed. */
  match: QueryMatch | null;
  /** The last scanned code that matched no product, while its notice shows. */
  missedCode: string | null;
  /** The quantity for the next product added; null: one, as always. */
  quantity: number | null;
  /** The digits of a quantity out of range, while its notice shows. */
  refusedQuantity: string | null;
  /** A query paid with that is not an amount, while its notice shows. */
  refusedAmount: string | null;
}

export interface SearchStore {
  state(): SearchState;
  subscribe(listener: () => void): () => void;
  setCatalogue(products: Product[]): void;
  /** Indexes the catalogue now rather than at the first key or scan. */
  prepare(): void;
  type(text: string): void;
  retract(text: string): void;
  backspace(): void;
  /** Clears the query and the quantity. */
  clear(): void;
  /**
   * A query of digits becomes the quantity for the next product (true); one out of 1..9,999 is
   * refused with a notice (true, and the query is cleared). Any other query is left alone (false).
   */
  keyQuantity(): boolean;
  /** The quantity for the product being added (1 unless one was keyed), which it uses up. */
  takeQuantity(): number;
  /** The product with this code, or null (and the notice of the code shows for a while). */
  scan(code: string): Product | null;
  /** Shows for a while that the query is not an amount to pay with; the query stays. */
  refuseAmount(): void;
}

export function createSearchStore(
  setTimer: (run: () => void, ms: number) => unknown = setTimeout,
  clearTimer: (id: unknown) => void = (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
): SearchStore {
  // Indexed when first needed: a new catalogue costs nothing until the cashier types or scans.
  let products: Product[] = [];
  let built: CatalogueIndex | null = null;
  const index = (): CatalogueIndex => (built ??= indexCatalogue(products));
  let state: SearchState = {
    query: '',
    match: null,
    missedCode: null,
    quantity: null,
    refusedQuantity: null,
    refusedAmount: null,
  };
  let noticeTimer: unknown = null;
  const listeners = new Set<() => void>();

  const set = (next: Partial<SearchState>) => {
    state = { ...state, ...next };
    for (const listener of listeners) listener();
  };
  // One notice at a time, shown for a while.
  const noNotice = { missedCode: null, refusedQuantity: null, refusedAmount: null };
  const notice = (shown: Partial<SearchState>) => {
    if (noticeTimer !== null) clearTimer(noticeTimer);
    noticeTimer = setTimer(() => {
      noticeTimer = null;
      set(noNotice);
    }, missNoticeMs);
    set({ ...noNotice, ...shown });
  };
  const setQuery = (query: string) => {
    if (query === state.query) return;
    set({ query, match: query === '' ? null : matchQuery(index(), query) });
  };

  return {
    state: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setCatalogue(next) {
      if (next === products) return;
      products = next;
      built = null;
      if (state.query !== '') set({ match: matchQuery(index(), state.query) });
    },
    prepare: () => void index(),
    type: (text) => setQuery(state.query + text),
    retract(text) {
      if (state.query.endsWith(text)) setQuery(state.query.slice(0, state.query.length - text.length));
    },
    backspace: () => setQuery([...state.query].slice(0, -1).join('')),
    clear() {
      setQuery('');
      if (state.quantity !== null) set({ quantity: null });
    },
    keyQuantity() {
      const digits = state.query;
      if (!/^[0-9]+$/.test(digits)) return false;
      const qty = Number(digits);
      setQuery('');
      if (qty >= 1 && qty <= maxQuantity) set({ quantity: qty });
      else notice({ refusedQuantity: digits, quantity: null });
      return true;
    },
    takeQuantity() {
      const qty = state.quantity ?? 1;
      if (state.quantity !== null) set({ quantity: null });
      return qty;
    },
    scan(code) {
      const product = findByCode(index(), code);
      if (product === null) notice({ missedCode: code });
      return product;
    },
    refuseAmount: () => notice({ refusedAmount: state.query }),
  };
}
