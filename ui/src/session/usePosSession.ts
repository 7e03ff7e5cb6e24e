// The session of the cash desk: who is signed in, the catalogue on screen, the network indicator,
// the sign-in fields and error text, and the flows that change them. Each flow is a hook or a
// module of its own in this folder; this hook composes them.
import { useState } from 'preact/hooks';

import type { NetworkStatus, Product, QueueSummary, Session } from '../core/types';
import { connected } from './connection';
import { createSyncWorks } from './syncWork';
import { useHeldSession } from './useHeldSession';
import { useNetworkStatus } from './useNetworkStatus';
import { useQueueSummary } from './useQueueSummary';
import { useShownCatalogue } from './useShownCatalogue';
import { useSignIn } from './useSignIn';
import { useStartup } from './useStartup';
import { useCycleWhileSignedIn, useSyncTicks } from './useSyncTicks';

export interface PosSession {
  session: Session | null;
  products: Product[];
  networkStatus: NetworkStatus;
  loginInput: string;
  passwordInput: string;
  errorText: string;
  deviceId: string;
  /** What waits in the sales queue, as last read; null before the first read. */
  queue: QueueSummary | null;
  setLoginInput: (text: string) => void;
  setPasswordInput: (text: string) => void;
  /** The session as the flows see it between renders. */
  heldSession: () => Session | null;
  signIn: () => Promise<void>;
  signOut: () => Promise<void>;
  /** After a sale was queued: uploads at once when online and signed in, unless a run is going. */
  uploadAfterPayment: () => void;
  /** Reads what waits in the queue again; a failed read keeps what is shown. */
  refreshQueue: () => void;
  /** The login the cashier signed in with on this screen ('' after a restart). */
  cashierLogin: () => string;
  /** Shows a failure in the error banner; '' takes the text `shown` down if it is still there. */
  showError: (text: string, shown?: string) => void;
}

export function usePosSession(): PosSession {
  const held = useHeldSession();
  const [networkStatus, setNetworkStatus] = useNetworkStatus();
  const [errorText, setErrorText] = useState('');
  const { queue, refreshQueue } = useQueueSummary();
  const catalogue = useShownCatalogue();

  const works = createSyncWorks({
    held,
    setNetworkStatus,
    refreshQueue,
    showFetchedUnless: catalogue.showFetchedUnless,
    showError: setErrorText,
  });
  const ticks = useSyncTicks(held.ref, works, refreshQueue);
  const deviceId = useStartup(held, catalogue, ticks, setErrorText);
  useCycleWhileSignedIn(held.session !== null, ticks);
  const signing = useSignIn(held, catalogue, ticks, setErrorText);

  const uploadAfterPayment = () => {
    if (connected() && held.ref.current !== null) ticks.cycle.start(ticks.cycle.generation(), works.paymentUpload);
  };

  return {
    session: held.session,
    products: catalogue.products,
    networkStatus,
    loginInput: signing.loginInput,
    passwordInput: signing.passwordInput,
    errorText,
    deviceId,
    queue,
    setLoginInput: signing.setLoginInput,
    setPasswordInput: signing.setPasswordInput,
    heldSession: () => held.ref.current,
    cashierLogin: signing.login,
    showError: (text, shown) => {
      if (shown === undefined) setErrorText(text);
      else setErrorText((current) => (current === shown ? text : current));
    },
    signIn: signing.signIn,
    signOut: signing.signOut,
    uploadAfterPayment,
    refreshQueue: () => void refreshQueue(),
  };
}
