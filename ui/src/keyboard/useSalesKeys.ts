// The keyboard on the sales screen: a scanner's bursts add products (a scale's label adds its
// weighing), typing finds them, digits (with decimals, a weight) and `*` key a quantity, the function keys pay, clear and park as the buttons do, and the receipt's
// keys correct its lines. A list open over the receipt takes the keys while it shows. What each key
// does in each mode is in `salesKeyTable.ts`. Active only while the sales screen shows, and not
// while an input has the focus.
import { useEffect, useRef } from 'preact/hooks';

import { createBurstDetector } from './keyboard';
import { dispatchKey } from './keyTable';
import { salesKeyMode, type SalesKeyContext, type SalesKeyHandlers } from './salesKeyTable';
import type { SearchStore } from './searchStore';

export type { SalesKeyHandlers } from './salesKeyTable';

function typingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

export function useSalesKeys(active: boolean, store: SearchStore, handlers: SalesKeyHandlers) {
  const latest = useRef(handlers);
  latest.current = handlers;

  useEffect(() => {
    if (!active) return;
    const ctx: SalesKeyContext = {
      store,
      handlers: latest.current,
      scannedNow: false,
      lastCharAt: Number.NEGATIVE_INFINITY,
      detector: createBurstDetector({
        typed: (text) => store.type(text),
        retracted: (text) => store.retract(text),
        scanned: (code) => {
          ctx.scannedNow = true;
          const item = store.scan(code);
          if (item === null) return;
          if (item.thousandths === null) latest.current.onAddToCart(item.product);
          else latest.current.onAddWeighed(item.product, item.thousandths);
        },
        enter: () => {
          const match = store.state().match;
          if (match?.single) {
            latest.current.onAddToCart(match.single);
            store.clear();
          }
        },
      }),
    };

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing || typingTarget(event.target)) return;
      if (event.ctrlKey || event.altKey || event.metaKey) return;
      ctx.handlers = latest.current;
      dispatchKey(salesKeyMode(ctx), ctx, event);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      ctx.detector.flush();
      store.clear();
    };
  }, [active, store]);
}
