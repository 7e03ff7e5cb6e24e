// Keys on the sales screen apart from any screen: telling a barcode scanner's burst from typing,
// and which key does what to the receipt.
//
// A keyboard-wedge scanner types a code's characters within a few milliseconds of each other and
// ends with Enter. A person types slower. So a run of characters whose every gap, Enter included,
// is under `gapMs` is a scan; anything else is typing. A run that starts with a letter is typed
// at once (so typing answers within a frame); when the next key follows too fast to be typed, the
// letter is taken back and the run is held until it ends: Enter makes it a scan, a pause makes it
// typed text after all (a fast typist's roll-over loses nothing). A run that starts with a digit,
// as the codes of shop goods do, waits one gap before it is typed, so a scan never shows as a
// query even for a frame.

/** The widest gap between a scanner's keys; people do not type this fast for a whole run. */
export const scanGapMs = 50;

export interface KeySink {
  /** Characters typed by a person: they go to the query. */
  typed(text: string): void;
  /** Characters given to `typed` that turned out to start a burst: they leave the query. */
  retracted(text: string): void;
  /** A scanned code. */
  scanned(code: string): void;
  /** Enter that ends no burst. */
  enter(): void;
}

export type Schedule = (run: () => void, ms: number) => () => void;

export interface BurstDetector {
  /** A printable character at `time` (ms). */
  key(char: string, time: number): void;
  /** Enter at `time` (ms). */
  enter(time: number): void;
  /** Ends the current run now (the screen goes away, or another key comes between). */
  flush(): void;
  /** Whether a key at `time` would continue the current run. */
  continues(time: number): boolean;
  /** The characters of the current run not given to `typed` yet (a run of digits waiting). */
  pending(): string;
}

const timerSchedule: Schedule = (run, ms) => {
  const id = setTimeout(run, ms);
  return () => clearTimeout(id);
};

/** Whether a run that starts with this character waits one gap before it is typed: digits. */
const waitsForGap = (char: string) => /^\p{N}$/u.test(char);

// The run of keys being told apart: its characters, those given to `typed` so far, the time of
// its last key and the pending end of its gap.
function createRun(sink: KeySink) {
  const run = { text: '', applied: '', last: Number.NEGATIVE_INFINITY, cancel: null as (() => void) | null };
  const reset = () => {
    run.cancel?.();
    run.cancel = null;
    run.text = '';
    run.applied = '';
  };
  // A pause after a fast run (or after a digit that waited): the run was typing after all (a fast
  // typist's roll-over). The run stays open: keys still in transit whose times show them within
  // the gap take it back again.
  const release = () => {
    run.cancel = null;
    if (run.text !== '' && run.applied === '') {
      run.applied = run.text;
      sink.typed(run.text);
    }
  };
  const flush = () => {
    release();
    reset();
  };
  return { run, reset, release, flush };
}

export function createBurstDetector(
  sink: KeySink,
  gapMs = scanGapMs,
  schedule: Schedule = timerSchedule,
): BurstDetector {
  const { run, reset, release, flush } = createRun(sink);
  const continues = (time: number) => run.text !== '' && time - run.last < gapMs;

  return {
    key(char, time) {
      if (continues(time)) {
        run.text += char;
        if (run.applied !== '') sink.retracted(run.applied);
        run.applied = '';
      } else {
        flush();
        run.text = char;
        run.applied = waitsForGap(char) ? '' : char;
        if (run.applied !== '') sink.typed(char);
      }
      run.last = time;
      run.cancel?.();
      run.cancel = schedule(release, gapMs);
    },
    enter(time) {
      if (continues(time)) {
        const code = run.text;
        if (run.applied !== '') sink.retracted(run.applied);
        reset();
        sink.scanned(code);
        return;
      }
      flush();
      sink.enter();
    },
    flush,
    continues,
    pending: () => (run.applied === '' ? run.text : ''),
  };
}

/** The keys that type the decimal separator, told by their place on the keyboard. */
export const decimalKeyCodes = new Set(['Period', 'Comma', 'NumpadDecimal']);

/**
 * The character a key types into the query. After digits (an amount or a quantity on its way) the
 * `.` and `,` keys and the keypad's decimal key type ".", whatever the layout makes of them (the
 * Russian one types "ю" and "б"); anywhere else a key types what the layout says.
 */
export function queryChar(key: string, code: string, typedBefore: string): string {
  return decimalKeyCodes.has(code) && /^\p{Nd}+$/u.test(typedBefore) ? '.' : key;
}

export type SalesKeyAction = 'cash' | 'card' | 'clear' | 'reprint' | 'report' | 'park' | 'parked' | 'journal';

/** The keys that pay and clear, as the buttons do; F4, which prints the last slip again; the one
 * that opens the shift report; those that park the receipt and list the parked ones; and F3, the
 * shift's receipts. */
export const salesKeys: Record<string, SalesKeyAction> = {
  F9: 'cash',
  F10: 'card',
  F8: 'clear',
  F4: 'reprint',
  F2: 'report',
  F6: 'park',
  F7: 'parked',
  F3: 'journal',
};

/** What the receipt's keys do to its current line; 'unselect' comes with Escape. */
export type LineKeyAction = 'more' | 'less' | 'remove' | 'up' | 'down' | 'unselect';

/**
 * The keys that correct the receipt while no query is typed (with a query, the printable ones
 * are part of it). The main keys' + is the = key, with Shift or without.
 */
export const lineKeys: Record<string, LineKeyAction> = {
  '+': 'more',
  '=': 'more',
  '-': 'less',
  Delete: 'remove',
  ArrowUp: 'up',
  ArrowDown: 'down',
};

export type ListKeyAction = 'up' | 'down' | 'choose' | 'close';

/** The keys that work a list open over the receipt; it takes every other key too, and ignores it. */
export const listKeys: Record<string, ListKeyAction> = {
  ArrowUp: 'up',
  ArrowDown: 'down',
  Enter: 'choose',
  Escape: 'close',
  F7: 'close',
};

/** Keys that may repeat while held: moving through lines and rows. */
export const repeatingKeys = new Set(['ArrowUp', 'ArrowDown']);
