// Start-up, once per screen: the database, the stored session, the cached catalogue, the device id.
import { useLayoutEffect, useState } from 'preact/hooks';

import { failureText } from '../core/errors';
import { getProducts, initDb } from '../host/hostCommands';
import { requestsHandedOver } from '../host/http';
import { forgetValidatorsHere } from '../server/catalogueValidators';
import { SessionStore } from '../server/sessionStore';
import type { HeldSession } from './useHeldSession';
import type { ShownCatalogue } from './useShownCatalogue';
import type { SyncTicks } from './useSyncTicks';

/** How long a stored session's sales screen waits for its first request to be on its way. */
export const firstRequestWaitMs = 100;

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** The device id, '' until start-up has read it. */
export function useStartup(
  held: HeldSession,
  catalogue: Pick<ShownCatalogue, 'showCached'>,
  { cycle, beginCycle, endTicks }: SyncTicks,
  showError: (text: string) => void,
): string {
  const [deviceId, setDeviceId] = useState('');

  // The flows read the session through held.ref, so the first render's closures serve for the
  // life of the screen. It starts before the first frame is drawn; the sign-in screen shows
  // until it has loaded a session.
  useLayoutEffect(() => {
    let mounted = true;

    void (async () => {
      try {
        await initDb();
        const stored = await SessionStore.loadSession();
        // A stored session's first sync begins as soon as the host has read the cache: the page
        // still has the catalogue's text to read (a large one takes a tenth of a second), and
        // the first request goes out meanwhile. The sales screen then waits until the request
        // is on its way (a frame at most): drawn first, it kept the request back for as long as
        // its first frame took.
        const resume = () => {
          if (!mounted || stored === null || held.ref.current !== null) return;
          held.heldBack.current = true;
          held.ref.current = stored;
          beginCycle();
        };
        const cached = await getProducts(resume);
        if (!mounted) return;
        if (held.heldBack.current) {
          await Promise.race([requestsHandedOver(), pause(firstRequestWaitMs)]);
          if (!mounted) return;
        }
        // A catalogue the first sync has already shown is newer than the cache.
        catalogue.showCached(cached);
        // A cashier who signed in while start-up was still running stays signed in; so does a
        // session that the first sync has refreshed meanwhile.
        if (held.heldBack.current) {
          held.heldBack.current = false;
          held.adopt(held.ref.current);
        } else if (held.ref.current === null) held.adopt(stored);
        const id = await SessionStore.getDeviceId();
        if (mounted) setDeviceId(id);
      } catch (e) {
        if (!mounted) return;
        // The cache could not be read after all: the sign-in screen stays, and the cycle that
        // began for the stored session ends, as a sign-out would end it. The next catalogue is
        // asked for whole: an "unchanged" would leave nothing on screen.
        forgetValidatorsHere();
        if (held.heldBack.current) {
          held.heldBack.current = false;
          cycle.end();
          endTicks();
          held.ref.current = null;
        }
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
