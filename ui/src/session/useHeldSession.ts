// Who is signed in: the session on screen, and the session as the flows see it between renders.
import { useRef, useState } from 'preact/hooks';

import type { Session } from '../core/types';

export type Ref<T> = { current: T };

export interface HeldSession {
  /** The session the screen shows. */
  session: Session | null;
  /** The session as the flows see it between renders. */
  ref: Ref<Session | null>;
  /**
   * Set while start-up holds a stored session back: its cycle may begin, and refresh it, before
   * the cached catalogue is on screen, and the sales screen shows only with the catalogue.
   */
  heldBack: Ref<boolean>;
  /** Holds `next`; the screen follows unless start-up holds the session back. */
  adopt: (next: Session | null) => void;
}

export function useHeldSession(): HeldSession {
  const [session, setSession] = useState<Session | null>(null);
  const ref = useRef<Session | null>(null);
  const heldBack = useRef(false);
  const adopt = (next: Session | null) => {
    ref.current = next;
    if (!heldBack.current) setSession(next);
  };
  return { session, ref, heldBack, adopt };
}
