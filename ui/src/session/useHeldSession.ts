// Who is signed in: the session on screen, and the session as the flows see it between renders.
import { useRef, useState } from 'preact/hooks';

import type { Session } from '../core/types';

export type Ref<T> = { current: T };

export interface HeldSession {
  /** The session the screen shows. */
  session: Session | null;
  /** The session as the flows see it between renders. */
  ref: Ref<Session | null>;
  /** Holds `next`; the screen follows. */
  adopt: (next: Session | null) => void;
}

export function useHeldSession(): HeldSession {
  const [session, setSession] = useState<Session | null>(null);
  const ref = useRef<Session | null>(null);
  const adopt = (next: Session | null) => {
    ref.current = next;
    setSession(next);
  };
  return { session, ref, adopt };
}
