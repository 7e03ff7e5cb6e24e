// What the keyboard adds to the sales screen, shown only while it carries information: the query
// being typed with its number of matches, the grid narrowed to them, and the notice of a scanned
// code that matched nothing. Plain elements: nothing here is clickable.
import { useLayoutEffect, useState } from 'preact/hooks';

import type { SearchState, SearchStore } from '../searchStore';

function useSearchState(store: SearchStore): SearchState {
  const [state, setState] = useState(store.state());
  useLayoutEffect(() => {
    setState(store.state());
    return store.subscribe(() => setState(store.state()));
  }, [store]);
  return state;
}

// Hides the cards that do not match by toggling `hidden` on the cards already drawn, so a
// keystroke costs one pass over the elements and no re-render of the cards. The card elements
// follow the catalogue's order; with no query every card is shown as drawn.
function applyVisibility(grid: HTMLElement | null, visible: Uint8Array | null) {
  if (grid === null) return;
  const cards = grid.children;
  if (visible !== null && cards.length !== visible.length) return;
  for (let i = 0; i < cards.length; i++) {
    const card = cards[i] as HTMLElement;
    const hide = visible !== null && visible[i] === 0;
    if (card.hidden !== hide) card.hidden = hide;
  }
}

// The grid of the sales screen, drawn by its own component (one on the page).
const gridOnPage = () => document.querySelector<HTMLElement>('.pos-layout .products-grid');

export function SearchLayer({ store }: { store: SearchStore }) {
  const { query, match, missedCode } = useSearchState(store);
  const visible = match?.visible ?? null;
  useLayoutEffect(() => applyVisibility(gridOnPage(), visible));
  return (
    <>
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
