// What the keyboard adds to the sales screen, shown only while it carries information: the query
// being typed with its number of matches and the quantity keyed before it, the matching cards over
// the grid, and the notice of a scanned code that matched nothing, of a quantity refused or of a
// query paid with that is no amount.
//
// The matches are a grid of their own laid over the catalogue's panel; the catalogue's grid
// underneath is left exactly as it was drawn, so a keystroke costs the matches' cards and nothing
// of the 10,000 others, and Escape shows the grid again where the cashier left it. A keystroke
// draws a screenful of matches; more are drawn as the cashier scrolls towards the end, so nothing
// is drawn in the background between keystrokes.
import { memo } from './memo';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import type { QueryMatch } from '../keyboard/productSearch';
import type { SearchState, SearchStore } from '../keyboard/searchStore';
import type { Product } from '../core/types';
import { ProductCard } from './ProductCard';
import { parseAmount } from '../core/money';
import { amountSom } from './money';
import { formatWeight } from '../core/weight';

/** Cards drawn with the keystroke: a screenful and two rows more (6 rows of 6 at 1440 × 900). */
export const firstMatches = 36;
/** Cards added each time the cashier scrolls near the end of those drawn. */
export const matchesChunk = 96;

function useSearchState(store: SearchStore): SearchState {
  const [state, setState] = useState(store.state());
  useLayoutEffect(() => {
    setState(store.state());
    return store.subscribe(() => setState(store.state()));
  }, [store]);
  return state;
}

// How many of the match's cards are drawn: the first screenful, and a chunk more each time
// `more` is called. A new match starts again from the first screenful.
function useDrawnCount(match: QueryMatch | null): [number, () => void] {
  const [drawn, setDrawn] = useState<{ match: QueryMatch | null; count: number }>({ match: null, count: 0 });
  const total = match?.count ?? 0;
  const count = drawn.match === match ? drawn.count : Math.min(total, firstMatches);
  const more = () => {
    if (match !== null && count < total) setDrawn({ match, count: Math.min(total, count + matchesChunk) });
  };
  return [count, more];
}

// Near the end: within one more panel's height of the last card drawn.
function nearEnd(panel: HTMLElement): boolean {
  return panel.scrollTop + 2 * panel.clientHeight >= panel.scrollHeight;
}

const Matches = memo(function Matches({
  products,
  onAddToCart,
}: {
  products: Product[];
  onAddToCart: (product: Product) => void;
}) {
  return (
    <div class="products-grid">
      {products.map((product) => (
        <ProductCard key={product.id} product={product} onAddToCart={onAddToCart} />
      ))}
    </div>
  );
});

// A query that is a plain amount can be paid with: F9 takes it as the cash received.
function AmountHint({ query }: { query: string }) {
  const amount = parseAmount(query);
  return amount === null ? null : <span class="amount-hint">F9 — получено {amountSom(amount)}</span>;
}

export function SearchLayer({ store, onAddToCart }: { store: SearchStore; onAddToCart: (product: Product) => void }) {
  const { query, match, missedCode, quantity, weighed, refusedQuantity, refusedAmount } = useSearchState(store);
  const [count, more] = useDrawnCount(match);
  const drawn = useMemo(() => match?.products.slice(0, count) ?? [], [match, count]);
  const results = useRef<HTMLDivElement>(null);
  // Each new query shows its matches from the top.
  useLayoutEffect(() => {
    if (results.current !== null) results.current.scrollTop = 0;
  }, [query]);
  // A panel that the cards drawn do not fill (a large window) cannot be scrolled: draw more.
  useEffect(() => {
    const panel = results.current;
    if (panel !== null && panel.clientHeight > 0 && panel.scrollHeight <= panel.clientHeight) more();
  });
  return (
    <>
      {match !== null && (
        <div class="search-results" ref={results} onScroll={(e) => nearEnd(e.currentTarget) && more()}>
          <h2>Товары</h2>
          <Matches products={drawn} onAddToCart={onAddToCart} />
        </div>
      )}
      {(match !== null || quantity !== null) && (
        <div class="search-query">
          {quantity !== null && <span class="quantity">× {weighed ? formatWeight(quantity) : quantity}</span>}
          {match !== null && <span class="query">{query}</span>}
          {match !== null && <span class="matches">найдено: {match.count}</span>}
          <AmountHint query={query} />
        </div>
      )}
      {missedCode !== null && (
        <div class="scan-miss">
          Штрихкод не найден: <span class="code">{missedCode}</span>
        </div>
      )}
      {refusedQuantity !== null && (
        <div class="scan-miss">
          Количество от 1 до 9999: <span class="code">{refusedQuantity}</span>
        </div>
      )}
      {refusedAmount !== null && (
        <div class="scan-miss">
          Не сумма: <span class="code">{refusedAmount}</span>
        </div>
      )}
    </>
  );
}
