// The sales screen's keys as tables, one per mode: the sales screen itself, and the list of parked
// receipts open over it (which takes every key while it shows).
import {
  lineKeys,
  listKeys,
  queryChar,
  repeatingKeys,
  salesKeys,
  scanGapMs,
  type BurstDetector,
  type LineKeyAction,
  type ListKeyAction,
  type SalesKeyAction,
} from './keyboard';
import { keysOf, type KeyMode, type KeyRun } from './keyTable';
import type { SearchStore } from './searchStore';
import type { Product } from '../core/types';

export interface SalesKeyHandlers {
  onAddToCart: (product: Product) => void;
  /** A scale's label scanned: its product and weight, in thousandths of the unit. */
  onAddWeighed: (product: Product, thousandths: number) => void;
  onKey: (action: SalesKeyAction) => void;
  onLineKey: (action: LineKeyAction) => void;
  /** Whether a list is open over the receipt: it takes the keys while it is. */
  listOpen: boolean;
  onListKey: (action: ListKeyAction) => void;
}

/** What the keys work on while the sales screen shows. */
export interface SalesKeyContext {
  store: SearchStore;
  detector: BurstDetector;
  handlers: SalesKeyHandlers;
  /** Set by the detector when Enter ended a scanner's burst. */
  scannedNow: boolean;
  /** When the last character came while the list is open: a scanner's Enter chooses nothing. */
  lastCharAt: number;
}

type Run = KeyRun<SalesKeyContext>;

/** Whether this press acts: not a key held down, unless it is one that moves through rows. */
const once = (event: KeyboardEvent) => !event.repeat || repeatingKeys.has(event.key);

// Letters and digits start a query; other printable characters (space, punctuation) only extend
// one, or a scanner's burst.
const startsQuery = /^[\p{L}\p{N}]$/u;

// ---- The sales screen.

/** A printable character: to the query, or to a scanner's burst. */
const typeKey: Run = ({ store, detector }, event) => {
  if ([...event.key].length !== 1) return;
  const time = event.timeStamp;
  const inBurst = detector.continues(time);
  if (!startsQuery.test(event.key) && store.state().query === '' && !inBurst) return;
  event.preventDefault();
  detector.key(queryChar(event.key, event.code, store.state().query + detector.pending()), time);
};

const functionKey =
  (action: SalesKeyAction): Run =>
  (ctx, event) => {
    event.preventDefault();
    if (event.repeat) return;
    ctx.detector.flush();
    ctx.handlers.onKey(action);
  };

/** A key of the receipt's lines, while no query is typed; else (and in a burst) a character. */
const lineKey =
  (action: LineKeyAction): Run =>
  (ctx, event) => {
    if (!ctx.detector.continues(event.timeStamp)) {
      ctx.detector.flush();
      if (ctx.store.state().query === '') {
        event.preventDefault();
        if (once(event)) ctx.handlers.onLineKey(action);
        return;
      }
    }
    typeKey(ctx, event);
  };

const enterKey: Run = (ctx, event) => {
  // With a query or a burst, Enter is ours; otherwise it does what it always did.
  const hadQuery = ctx.store.state().query !== '';
  ctx.scannedNow = false;
  ctx.detector.enter(event.timeStamp);
  if (hadQuery || ctx.scannedNow) event.preventDefault();
};

const backspaceKey: Run = ({ store, detector }, event) => {
  detector.flush();
  if (store.state().query === '') return;
  event.preventDefault();
  store.backspace();
};

const escapeKey: Run = ({ store, detector, handlers }) => {
  // Back to the plain receipt: no query, no quantity, no selection.
  detector.flush();
  store.clear();
  handlers.onLineKey('unselect');
};

/** `*` after digits keys a quantity; anywhere else (and in a burst) it is a character. */
const quantityKey: Run = (ctx, event) => {
  if (!ctx.detector.continues(event.timeStamp)) {
    ctx.detector.flush();
    if (ctx.store.keyQuantity()) {
      event.preventDefault();
      return;
    }
  }
  typeKey(ctx, event);
};

export const salesScreenKeys: KeyMode<SalesKeyContext> = {
  keys: {
    ...keysOf(salesKeys, functionKey),
    ...keysOf(lineKeys, lineKey),
    Enter: enterKey,
    Backspace: backspaceKey,
    Escape: escapeKey,
    '*': quantityKey,
  },
  other: typeKey,
};

// ---- The list of parked receipts.

const listKey =
  (action: ListKeyAction): Run =>
  (ctx, event) => {
    ctx.lastCharAt = Number.NEGATIVE_INFINITY;
    if (once(event)) ctx.handlers.onListKey(action);
  };

const chooseKey: Run = (ctx, event) => {
  // A scanner's burst chooses nothing: its Enter follows its characters too fast.
  if (event.timeStamp - ctx.lastCharAt < scanGapMs) ctx.lastCharAt = Number.NEGATIVE_INFINITY;
  else listKey('choose')(ctx, event);
};

export const parkedListKeys: KeyMode<SalesKeyContext> = {
  before: (ctx, event) => {
    ctx.detector.flush();
    event.preventDefault();
  },
  keys: { ...keysOf(listKeys, listKey), Enter: chooseKey },
  other: (ctx, event) => {
    ctx.lastCharAt = [...event.key].length === 1 ? event.timeStamp : Number.NEGATIVE_INFINITY;
  },
};

/** Every mode of the sales screen, by name. */
export const salesKeyModes = { salesScreen: salesScreenKeys, parkedList: parkedListKeys };

/** The mode the keys are in now. */
export const salesKeyMode = (ctx: SalesKeyContext): KeyMode<SalesKeyContext> =>
  ctx.handlers.listOpen ? parkedListKeys : salesScreenKeys;
