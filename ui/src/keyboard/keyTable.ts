// Keys as tables: each mode of a screen (the sales screen, a list open over it, an overlay) is a
// table of key → what it does, with what any other key does, read by one small dispatcher. A key
// is named by `KeyboardEvent.key`.

/** What a key does in a mode, given the mode's context and the key's event. */
export type KeyRun<C> = (ctx: C, event: KeyboardEvent) => void;

export interface KeyMode<C> {
  /** Runs first for every key the mode takes. */
  before?: KeyRun<C>;
  /** What each key of the mode does. */
  keys: Readonly<Record<string, KeyRun<C>>>;
  /** What every other key does. */
  other: KeyRun<C>;
}

/** Runs what `event`'s key does in `mode`. */
export function dispatchKey<C>(mode: KeyMode<C>, ctx: C, event: KeyboardEvent): void {
  mode.before?.(ctx, event);
  const run = Object.hasOwn(mode.keys, event.key) ? mode.keys[event.key] : mode.other;
  run(ctx, event);
}

/** The same run for each key of a `key → action` record, given its action. */
export function keysOf<A, C>(actions: Readonly<Record<string, A>>, run: (action: A) => KeyRun<C>) {
  return Object.fromEntries(Object.entries(actions).map(([key, action]) => [key, run(action)]));
}
