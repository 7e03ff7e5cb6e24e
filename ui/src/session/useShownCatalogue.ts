// The catalogue on screen: the cached one from start-up until one from the server is shown.
import { useRef, useState } from 'preact/hooks';

import { mergeCatalogue } from '../core/catalogue';
import type { Product } from '../core/types';

export interface ShownCatalogue {
  products: Product[];
  /** Shows the server's catalogue, unless `stale()` says its run no longer counts. */
  showFetchedUnless: (stale: () => boolean) => (list: Product[]) => void;
  /** Shows start-up's cached catalogue, unless one from the server (newer) is already shown. */
  showCached: (list: Product[]) => void;
}

export function useShownCatalogue(): ShownCatalogue {
  const [products, setProducts] = useState<Product[]>([]);
  // Whether a catalogue from the server has been shown: start-up's cached one is older.
  const fetched = useRef(false);
  return {
    products,
    showFetchedUnless: (stale) => (list) => {
      if (stale()) return;
      fetched.current = true;
      setProducts((shown) => mergeCatalogue(shown, list));
    },
    showCached: (list) => {
      if (!fetched.current) setProducts(list);
    },
  };
}
