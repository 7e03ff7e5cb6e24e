// What the keyboard adds to the sales screen, shown only while it carries information: the query
// being typed with its number of matches, the matching cards over the grid, and the notice of a
// scanned code that matched nothing.
//
// The matches are a grid of their own laid over the catalogue's panel; the catalogue's grid
// underneath is left exactly as it was drawn, so a keystroke costs the matches' cards and nothing
// of the 10,000 others, and Escape shows the grid again where the cashier left it. The first
// screenful of matches is drawn with the keystroke, the rest a chunk at a time after it.
import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import type { QueryMatch } from '../productSearch';
import type { SearchState, SearchStore } from '../searchStore';
import type { Product } from '../types';
import { ProductCard } from './ProductCard';

/** Cards drawn with the keystroke: more than one screenful of the panel. */
export const firstMatches = 48;
/** Cards added in each later task, until every match is drawn. */
export const matchesChunk = 120;

function useSearchState(store: SearchStore): SearchState {
  const [state, setState] = useState(store.state());
  useLayoutEffect(() => {
    setState(store.state());
    return store.subscribe(() => setState(store.state()));
  }, [store]);
  return state;
}

// How many of the match's cards to draw: the first screenful at once, then a chunk more in each
// task after the last one was painted. A new match starts again from the first screenful.
function useDrawnCount(match: QueryMatch | null): number {
  const [drawn, setDrawn] = useState<{ match: QueryMatch | null; count: number }>({ match: null, count: 0 });
  const total = match?.count ?? 0;
  const count = drawn.match === match ? drawn.count : Math.min(total, firstMatches);
  useEffect(() => {
    if (match === null || count >= total) return;
    const timer = setTimeout(() => setDrawn({ match, count: Math.min(total, count + matchesChunk) }), 0);
    return () => clearTimeout(timer);
  }, [match, count, total]);
  return count;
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

export function SearchLayer({ store, onAddToCart }: { store: SearchStore; onAddToCart: (product: Product) => void }) {
  const { query, match, missedCode } = useSearchState(store);
  const count = useDrawnCount(match);
  const drawn = useMemo(() => match?.products.slice(0, count) ?? [], [match, count]);
  const results = useRef<HTMLDivElement>(null);
  // Each new query shows its matches from the top.
  useLayoutEffect(() => {
    if (results.current !== null) results.current.scrollTop = 0;
  }, [query]);
  return (
    <>
      {match !== null && (
        <div class="search-results" ref={results}>
          <Matches products={drawn} onAddToCart={onAddToCart} />
        </div>
      )}
      {match !== null && (
        <div class="search-query">
          <span class="query">{query}</span>
          <span class="matches">найдено: {match.count}</span>
        </div>
      )}
      {missedCode !== null && (
        <div class="scan-miss">
          Штрихкод не найден: <span class="code">{missedCode}</span>
        </div>
      )}
    </>
  );
}
