// The query typed on the sales screen and the notice of a scanned code that matched nothing: a
// small store apart from the views. The views subscribe to it; only the search layer re-renders
// on a keystroke, never the grid's cards.
import { findByCode, indexCatalogue, matchQuery, type CatalogueIndex, type QueryMatch } from './productSearch';
import type { Product } from '../core/types';

/** How long the notice of an unknown code shows. */
export const missNoticeMs = 3000;

export interface SearchState {
  query: string;
  /** The match of a non-empty query; null while nothing is typed. */
  match: QueryMatch | null;
  /** The last scanned code that matched no product, while its notice shows. */
  missedCode: string | null;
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
  clear(): void;
  /** The product with this code, or null (and the notice of the code shows for a while). */
  scan(code: string): Product | null;
}

export function createSearchStore(
  setTimer: (run: () => void, ms: number) => unknown = setTimeout,
  clearTimer: (id: unknown) => void = (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
): SearchStore {
  // Indexed when first needed: a new catalogue costs nothing until the cashier types or scans.
  let products: Product[] = [];
  let built: CatalogueIndex | null = null;
  const index = (): CatalogueIndex => (built ??= indexCatalogue(products));
  let state: SearchState = { query: '', match: null, missedCode: null };
  let noticeTimer: unknown = null;
  const listeners = new Set<() => void>();

  const set = (next: Partial<SearchState>) => {
    state = { ...state, ...next };
    for (const listener of listeners) listener();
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
    clear: () => setQuery(''),
    scan(code) {
      const product = findByCode(index(), code);
      if (product === null) {
        if (noticeTimer !== null) clearTimer(noticeTimer);
        noticeTimer = setTimer(() => {
          noticeTimer = null;
          set({ missedCode: null });
        }, missNoticeMs);
        set({ missedCode: code });
      }
      return product;
    },
  };
}
