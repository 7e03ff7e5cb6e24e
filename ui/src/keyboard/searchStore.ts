// The query typed on the sales screen, the quantity keyed for the next product, and the notices of
// a scanned code that matched nothing, a quantity out of range or an amount that is none: a small
// store apart from the views. The views subscribe to it; only the search layer re-renders on a
// keystroke, never the grid's cards.
import { indexCatalogue, matchQuery, type CatalogueIndex, type QueryMatch } from './productSearch';
import { findScanned, type ScannedItem } from './scaleLabel';
import { parseWeight, qtyThousandths, weightQty } from '../core/weight';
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
  /** Whether that quantity is a weight typed (with decimals): the product is sold by weight. */
  weighed: boolean;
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
   * refused with a notice (true, and the query is cleared). A query of digits with "." or "," and
   * up to three decimals is a weight for the next product, from 0.001 to 9,999, and is refused the
   * same way when it is none. Any other query is left alone (false).
   */
  keyQuantity(): boolean;
  /** The quantity for the product being added (1 unless one was keyed), which it uses up. */
  takeQuantity(): number;
  /** The same, and whether it is a weight (then in thousandths of the unit). */
  takeKeyed(): { weighed: false; qty: number } | { weighed: true; thousandths: number };
  /**
   * The product with this code, or the product and weight of a scale's label; null (and the notice
   * of the code shows for a while) when it finds none.
   */
  scan(code: string): ScannedItem | null;
  /** Shows for a while that the query is not an amount to pay with; the query stays. */
  refuseAmount(): void;
}

const emptyState: SearchState = {
  query: '',
  match: null,
  missedCode: null,
  quantity: null,
  weighed: false,
  refusedQuantity: null,
  refusedAmount: null,
};

// The store's state, its listeners, and its notices: one at a time, shown for a while.
function createStateCell(setTimer: (run: () => void, ms: number) => unknown, clearTimer: (id: unknown) => void) {
  let state = emptyState;
  let noticeTimer: unknown = null;
  const listeners = new Set<() => void>();

  const set = (next: Partial<SearchState>) => {
    state = { ...state, ...next };
    for (const listener of listeners) listener();
  };
  const noNotice = { missedCode: null, refusedQuantity: null, refusedAmount: null };
  const notice = (shown: Partial<SearchState>) => {
    if (noticeTimer !== null) clearTimer(noticeTimer);
    noticeTimer = setTimer(() => {
      noticeTimer = null;
      set(noNotice);
    }, missNoticeMs);
    set({ ...noNotice, ...shown });
  };
  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  };
  return { now: () => state, set, notice, subscribe };
}

// The catalogue's search index, built when first needed: a new catalogue costs nothing until the
// cashier types or scans.
function createCatalogueIndex() {
  let products: Product[] = [];
  let built: CatalogueIndex | null = null;
  return {
    index: (): CatalogueIndex => (built ??= indexCatalogue(products)),
    /** Takes `next` to be indexed; false when it is the catalogue already taken. */
    replace(next: Product[]): boolean {
      if (next === products) return false;
      products = next;
      built = null;
      return true;
    },
  };
}

export function createSearchStore(
  setTimer: (run: () => void, ms: number) => unknown = setTimeout,
  clearTimer: (id: unknown) => void = (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
): SearchStore {
  const { index, replace } = createCatalogueIndex();
  const { now, set, notice, subscribe } = createStateCell(setTimer, clearTimer);
  const setQuery = (query: string) => {
    if (query === now().query) return;
    set({ query, match: query === '' ? null : matchQuery(index(), query) });
  };

  const takeKeyed: SearchStore['takeKeyed'] = () => {
    const { quantity, weighed } = now();
    if (quantity !== null) set({ quantity: null, weighed: false });
    if (quantity !== null && weighed) return { weighed: true, thousandths: qtyThousandths(quantity) };
    return { weighed: false, qty: quantity ?? 1 };
  };

  return {
    state: now,
    subscribe,
    setCatalogue(next) {
      if (!replace(next)) return;
      if (now().query !== '') set({ match: matchQuery(index(), now().query) });
    },
    prepare: () => void index(),
    type: (text) => setQuery(now().query + text),
    retract(text) {
      if (now().query.endsWith(text)) setQuery(now().query.slice(0, now().query.length - text.length));
    },
    backspace: () => setQuery([...now().query].slice(0, -1).join('')),
    clear() {
      setQuery('');
      if (now().quantity !== null) set({ quantity: null, weighed: false });
    },
    keyQuantity() {
      const typed = now().query;
      const weight = parseWeight(typed);
      if (weight === null && !/^[0-9]+$/.test(typed)) return false;
      setQuery('');
      if (typeof weight === 'number') set({ quantity: weightQty(weight), weighed: true });
      else if (weight === null && Number(typed) >= 1 && Number(typed) <= maxQuantity)
        set({ quantity: Number(typed), weighed: false });
      else notice({ refusedQuantity: typed, quantity: null, weighed: false });
      return true;
    },
    takeKeyed,
    takeQuantity() {
      const keyed = takeKeyed();
      return keyed.weighed ? weightQty(keyed.thousandths) : keyed.qty;
    },
    scan(code) {
      const item = findScanned(index(), code);
      if (item === null) notice({ missedCode: code });
      return item;
    },
    refuseAmount: () => notice({ refusedAmount: now().query }),
  };
}
