// The validators of the catalogue answer that the local cache holds (ETag and Last-Modified, with
// the sales point it belongs to). The next request for that point's catalogue sends them, so that
// an unchanged catalogue costs a 304 and no body. They are kept with the cache on the host, so the
// first request after a restart asks the same way; they describe the cache only, so anything that
// leaves the cache not holding that answer forgets them.
import type { CatalogueValidators } from '../core/types';
import { getCatalogueValidators, setCatalogueValidators } from '../host/hostCommands';

let known: CatalogueValidators | null = null;
// Changes made in this page: a read from the host that they overtook says nothing newer.
let changes = 0;
let loading: Promise<void> | null = null;

/** Reads the validators kept with the cache, once per page; later calls wait for that read. */
export function loadValidators(): Promise<void> {
  if (loading === null) {
    const before = changes;
    loading = getCatalogueValidators().then(
      (v) => {
        if (changes === before) known = v;
      },
      () => {}, // none known: the next request asks without them
    );
  }
  return loading;
}

/** The validators to send with a request for this point's catalogue, or null. */
export function validatorsFor(pointId: string): CatalogueValidators | null {
  return known !== null && known.pointId === pointId ? known : null;
}

function same(a: CatalogueValidators | null, b: CatalogueValidators | null): boolean {
  if (a === null || b === null) return a === b;
  return a.pointId === b.pointId && a.etag === b.etag && a.lastModified === b.lastModified;
}

/**
 * Keeps `v` (null: forgets them) at once in the page and then with the cache. Call it only once
 * the cache holds the catalogue `v` came with. Nothing is asked of the host when nothing changes.
 */
export async function keepValidators(v: CatalogueValidators | null): Promise<void> {
  if (same(known, v)) return;
  changes += 1;
  known = v;
  try {
    await setCatalogueValidators(v);
  } catch {
    // The host keeps what it had: validators of the catalogue it still holds, or none.
  }
}

/** A sign-in as another point: its catalogue will replace the cache, so these are forgotten. */
export async function forgetValidatorsUnlessFor(pointId: string): Promise<void> {
  await loadValidators();
  if (known !== null && known.pointId !== pointId) await keepValidators(null);
}

/** The page could not read the cache: what it shows is not what they describe. */
export function forgetValidatorsHere(): void {
  changes += 1;
  known = null;
}
