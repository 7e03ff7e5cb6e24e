import { act, cleanup, renderHook } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';

import type { Product } from '../core/types';
import type { FetchedShow } from '../server/salesUploader';
import { useShownCatalogue } from './useShownCatalogue';

afterEach(cleanup);

const bread: Product = {
  id: 'p1',
  sku: 's1',
  name: 'Хлеб',
  category: 'Хлеб',
  price: 35,
  photoUrl: null,
  updatedAt: 't',
};
const dearer = { ...bread, price: 40 };

// The uploader keeps an answer's validators only when the list was shown: a list dropped by a
// stale run must say so, or the next request would be answered 304 over the old prices.
describe('a catalogue fetched by a run', () => {
  const ways: [string, (show: FetchedShow) => boolean][] = [
    ['an update from the host', (show) => show.update({ version: 1, since: null, products: [dearer] })],
    ['a list read in the page', (show) => show.whole([dearer])],
  ];
  it.each(ways.flatMap(([way, send]) => [[way, false, send] as const, [way, true, send] as const]))(
    '%s, its run stale: %s, is shown and says so only while the run counts',
    (_way, stale, send) => {
      const { result } = renderHook(() => useShownCatalogue());
      act(() => result.current.showCached([bread]));
      let said = false;
      act(() => {
        said = send(result.current.showFetchedUnless(() => stale));
      });
      expect(said).toBe(!stale);
      expect(result.current.products).toEqual([stale ? bread : dearer]);
    },
  );
});
