// The catalogue on screen: the cached one from start-up until one from the server is shown.
import { useRef, useState } from 'preact/hooks';

import { applyCatalogueUpdate, mergeCatalogue, type ShownList } from '../core/catalogue';
import type { Product } from '../core/types';
import type { FetchedShow } from '../server/salesUploader';

export interface ShownCatalogue {
  products: Product[];
  /** Shows the server's catalogue, unless `stale()` says its run no longer counts. */
  showFetchedUnless: (stale: () => boolean) => FetchedShow;
  /** Shows start-up's cached catalogue, unless one from the server (newer) is already shown. */
  showCached: (list: Product[]) => void;
}

export function useShownCatalogue(): ShownCatalogue {
  const [products, setProducts] = useState<Product[]>([]);
  // What is shown as of the last change, with its number, for the next update to be made against
  // at once. The number is never drawn; the same list again draws nothing.
  const current = useRef<ShownList>({ products, version: null });
  // Whether a catalogue from the server has been shown: start-up's cached one is older.
  const fetched = useRef(false);
  const show = (next: ShownList) => {
    current.current = next;
    setProducts(next.products);
  };
  return {
    products,
    showFetchedUnless: (stale) => ({
      version: () => current.current.version,
      update: (update) => {
        if (stale()) return false;
        fetched.current = true;
        show(applyCatalogueUpdate(current.current, update));
        return true;
      },
      whole: (list) => {
        if (stale()) return false;
        fetched.current = true;
        show({ products: mergeCatalogue(current.current.products, list), version: null });
        return true;
      },
    }),
    showCached: (list) => {
      if (!fetched.current) show({ products: list, version: null });
    },
  };
}
