// The keyboard on the sales screen: a scanner's bursts add products, typing finds them, digits and
// `*` key a quantity, the function keys pay, clear and park as the buttons do, and the receipt's
// keys correct its lines. A list open over the receipt takes the keys while it shows. Active only
// while the sales screen shows, and not while an input has the focus.
import { useEffect, useRef } from 'preact/hooks';

import {
  createBurstDetector,
  lineKeys,
  listKeys,
  repeatingKeys,
  salesKeys,
  scanGapMs,
  type LineKeyAction,
  type ListKeyAction,
  type SalesKeyAction,
} from './keyboard';
import type { SearchStore } from './searchStore';
import type { Product } from '../core/types';

export interface SalesKeyHandlers {
  onAddToCart: (product: Product) => void;
  onKey: (action: SalesKeyAction) => void;
  onLineKey: (action: LineKeyAction) => void;
  /** Whether a list is open over the receipt: it takes the keys while it is. */
  listOpen: boolean;
  onListKey: (action: ListKeyAction) => void;
}

function typingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

// Letters and digits start a query; other printable characters (space, punctuation) only extend
// one, or a scanner's burst.
const startsQuery = /^[\p{L}\p{N}]$/u;

export function useSalesKeys(active: boolean, store: SearchStore, handlers: SalesKeyHandlers) {
  const latest = useRef(handlers);
  latest.current = handlers;

  useEffect(() => {
    if (!active) return;
    let scannedNow = false;
    let lastCharAt = Number.NEGATIVE_INFINITY;
    const detector = createBurstDetector({
      typed: (text) => store.type(text),
      retracted: (text) => store.retract(text),
      scanned: (code) => {
        scannedNow = true;
        const product = store.scan(code);
        if (product !== null) latest.current.onAddToCart(product);
      },
      enter: () => {
        const match = store.state().match;
        if (match?.single) {
          latest.current.onAddToCart(match.single);
          store.clear();
        }
      },
    });

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing || typingTarget(event.target)) return;
      if (event.ctrlKey || event.altKey || event.metaKey) return;
      const handlers = latest.current;
      const once = !event.repeat || repeatingKeys.has(event.key);
      if (handlers.listOpen) {
        detector.flush();
        event.preventDefault();
        // A scanner's burst chooses nothing: its Enter follows its characters too fast.
        if ([...event.key].length === 1) {
          lastCharAt = event.timeStamp;
          return;
        }
        const endsBurst = event.timeStamp - lastCharAt < scanGapMs;
        lastCharAt = Number.NEGATIVE_INFINITY;
        if (event.key === 'Enter' && endsBurst) return;
        const action = listKeys[event.key];
        if (action !== undefined && once) handlers.onListKey(action);
        return;
      }
      const action = salesKeys[event.key];
      if (action !== undefined) {
        event.preventDefault();
        if (!event.repeat) {
          detector.flush();
          handlers.onKey(action);
        }
        return;
      }
      const time = event.timeStamp;
      if (event.key === 'Enter') {
        // With a query or a burst, Enter is ours; otherwise it does what it always did.
        const hadQuery = store.state().query !== '';
        scannedNow = false;
        detector.enter(time);
        if (hadQuery || scannedNow) event.preventDefault();
        return;
      }
      if (event.key === 'Backspace') {
        detector.flush();
        if (store.state().query === '') return;
        event.preventDefault();
        store.backspace();
        return;
      }
      if (event.key === 'Escape') {
        // Back to the plain receipt: no query, no quantity, no selection.
        detector.flush();
        store.clear();
        handlers.onLineKey('unselect');
        return;
      }
      // Keys between a scanner's characters belong to its code.
      const inBurst = detector.continues(time);
      if (event.key === '*' && !inBurst) {
        detector.flush();
        if (store.keyQuantity()) {
          event.preventDefault();
          return;
        }
      }
      const lineAction = lineKeys[event.key];
      if (lineAction !== undefined && !inBurst) {
        detector.flush();
        if (store.state().query === '') {
          event.preventDefault();
          if (once) handlers.onLineKey(lineAction);
          return;
        }
      }
      if ([...event.key].length !== 1) return;
      if (!startsQuery.test(event.key) && store.state().query === '' && !inBurst) return;
      event.preventDefault();
      detector.key(event.key, time);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      detector.flush();
      store.clear();
    };
  }, [active, store]);
}
