// Start-up, once per screen: the database, the stored session, the cached catalogue, the device id.
import { useLayoutEffect, useState } from 'preact/hooks';

import { failureText } from '../core/errors';
import { getProducts, initDb } from '../host/hostCommands';
import { forgetValidatorsHere } from '../server/catalogueValidators';
import { SessionStore } from '../server/sessionStore';
import type { HeldSession } from './useHeldSession';
import type { ShownCatalogue } from './useShownCatalogue';
import type { SyncTicks } from './useSyncTicks';

/** The device id, '' until start-up has read it. */
export function useStartup(
  held: HeldSession,
  catalogue: Pick<ShownCatalogue, 'showCached'>,
  { cycle, beginCycle, endTicks }: SyncTicks,
  showError: (text: string) => void,
): string {
  const [deviceId, setDeviceId] = useState('');

  // In this order: the database, the stored session, the cached catalogue on screen, then the
  // session, whose cycle begins at once (its first request goes out before the sales screen is
  // drawn), then the device id. Nothing reaches the server before the catalogue has been read:
  // a start-up that fails on the way leaves the stored session as it was, its refresh token
  // unspent, for the next start. The flows read the session through held.ref, so the first
  // render's closures serve for the life of the screen. It starts before the first frame is
  // drawn; the sign-in screen shows until it has loaded a session.
  useLayoutEffect(() => {
    let mounted = true;
    let cacheShown = false;

    void (async () => {
      try {
        await initDb();
        const stored = await SessionStore.loadSession();
        const cached = await getProducts();
        if (!mounted) return;
        // A catalogue a cashier's sign-in has already shown is newer than the cache.
        catalogue.showCached(cached);
        cacheShown = true;
        // A cashier who signed in while start-up was still running stays signed in.
        if (held.ref.current === null && stored !== null) {
          held.adopt(stored);
          beginCycle();
        }
        const id = await SessionStore.getDeviceId();
        if (mounted) setDeviceId(id);
      } catch (e) {
        if (!mounted) return;
        // The cache could not be read: the next catalogue is asked for whole, since an
        // "unchanged" would leave nothing on screen.
        if (!cacheShown) forgetValidatorsHere();
        showError(failureText(e));
      }
    })();

    return () => {
      mounted = false;
      cycle.end();
      endTicks();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per screen, see above
  }, []);

  return deviceId;
}
