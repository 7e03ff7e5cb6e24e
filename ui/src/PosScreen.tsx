import { useEffect, useRef, useState } from 'preact/hooks';

import { ApiClient } from './apiClient';
import { invoke } from './bridge';
import { failureText } from './errors';
import { SalesUploader } from './salesUploader';
import { SessionStore } from './sessionStore';
import type { CartLine, JsonObject, LocalSale, NetworkStatus, Product, Session } from './types';
import { uuidV4 } from './uuid';
import { LoginScreen } from './views/LoginScreen';
import { SalesScreen, type PaymentMethod } from './views/SalesScreen';

export const syncIntervalMs = 7000;

const syncWarning = 'Ошибка синхронизации:';
const cacheWarning = 'Не удалось сохранить товары локально:';

function connected(): boolean {
  return navigator.onLine;
}

function statusByConnection(): NetworkStatus {
  return connected() ? 'online' : 'offline';
}

// Adds one unit of a product: a new line at the end, or the existing line (in its place) with
// one more unit. Name and price of an existing line stay as they were when it was added.
export function addLine(cart: CartLine[], product: Product): CartLine[] {
  const at = cart.findIndex((line) => line.productId === product.id);
  if (at < 0) return [...cart, { productId: product.id, name: product.name, unitPrice: product.price, qty: 1 }];
  return cart.map((line, i) => (i === at ? { ...line, qty: line.qty + 1 } : line));
}

export function cartTotal(cart: CartLine[]): number {
  let total = 0;
  for (const line of cart) total += line.unitPrice * line.qty;
  return total;
}

// A sync run (first sync, timer tick, upload after a payment) is told whether it has gone stale:
// the session it started under has ended (sign-out) or the screen is gone. A stale run changes
// nothing on the screen.
type SyncWork = (stale: () => boolean) => Promise<void>;

export function PosScreen() {
  const [session, setSession] = useState<Session | null>(null);
  const [products, setProducts] = useState<Product[]>([]);
  const [cart, setCart] = useState<CartLine[]>([]);
  const [networkStatus, setNetworkStatus] = useState<NetworkStatus>(statusByConnection);
  const [loginInput, setLoginInput] = useState('');
  const [passwordInput, setPasswordInput] = useState('');
  const [errorText, setErrorText] = useState('');
  const [deviceId, setDeviceId] = useState('');

  // The session as the flows see it between renders; always set together with the state.
  const sessionRef = useRef<Session | null>(null);
  // Counts ended sessions (sign-outs) and the end of the screen. A run started under an older
  // generation is stale; the cycle of a session is active while its generation is current.
  const generationRef = useRef(0);
  // The sync run in flight. Runs never overlap, so a refresh token is never sent twice.
  const runRef = useRef<Promise<void> | null>(null);
  // Set while a sale is being queued: products clicked meanwhile belong to the next receipt.
  const lateAddsRef = useRef<Product[] | null>(null);

  const adoptSession = (next: Session | null) => {
    sessionRef.current = next;
    setSession(next);
  };

  // After a run that outlived its session, the store is put back to what the screen holds: a
  // refresh inside the run may have written its session after the sign-out cleared it.
  const restoreStoredSession = async () => {
    const held = sessionRef.current;
    try {
      if (held === null) await SessionStore.clearSession();
      else await SessionStore.saveSession(held);
    } catch (e) {
      console.warn(syncWarning, failureText(e));
    }
  };

  // Starts a run unless one is in flight (then the caller's run is skipped: the queued sales
  // stay queued and the next tick takes them) or the generation has already moved on.
  const startRun = (generation: number, work: SyncWork): Promise<void> | null => {
    if (runRef.current !== null || generationRef.current !== generation) return null;
    const stale = () => generationRef.current !== generation;
    const run = (async () => {
      try {
        await work(stale);
      } finally {
        if (stale()) await restoreStoredSession();
        runRef.current = null;
      }
    })();
    runRef.current = run;
    return run;
  };

  // A catalogue refresh that fails after its token refresh went through has already stored the
  // new tokens, and the held refresh token is spent: hold what the store holds from now on. A
  // failed token refresh has cleared the store, and the held session is kept as it is.
  const adoptStoredSession = async (stale: () => boolean) => {
    try {
      const stored = await SessionStore.loadSession();
      if (!stale() && stored !== null) adoptSession(stored);
    } catch {
      // Keep the held session; the next tick tries again.
    }
  };

  const showProductsUnless = (stale: () => boolean) => (list: Product[]) => {
    if (!stale()) setProducts(list);
  };

  // The frame of every sync run: the indicator shows "syncing" while it works and then follows
  // the outcome; on failure the screen takes over what the store holds and `report` tells of it.
  // Nothing changes once the run is stale.
  const syncWork =
    (body: (held: Session, stale: () => boolean) => Promise<void>, report: (e: unknown) => void): SyncWork =>
    async (stale) => {
      const held = sessionRef.current;
      if (held === null) return;
      setNetworkStatus('syncing');
      try {
        await body(held, stale);
        if (stale()) return;
        setNetworkStatus('online');
      } catch (e) {
        if (stale()) return;
        await adoptStoredSession(stale);
        if (stale()) return;
        setNetworkStatus(statusByConnection());
        report(e);
      }
    };

  const firstSyncWork = syncWork(
    async (held, stale) => {
      const refreshed = await SalesUploader.refreshCatalogue(held, showProductsUnless(stale));
      if (!stale()) adoptSession(refreshed);
    },
    (e) => setErrorText(failureText(e)),
  );

  const tickWork = syncWork(
    async (held, stale) => {
      const uploaded = await SalesUploader.uploadPendingSales(held);
      if (stale()) return;
      // A token refreshed during the upload is already in the store and the old refresh token
      // is spent: hold the new one even if the catalogue refresh below fails.
      if (uploaded !== held) adoptSession(uploaded);
      const refreshed = await SalesUploader.refreshCatalogue(uploaded, showProductsUnless(stale));
      if (!stale()) adoptSession(refreshed);
    },
    (e) => console.warn(syncWarning, failureText(e)),
  );

  // A payment's upload fails silently; the sale stays queued for the next tick.
  const paymentUploadWork = syncWork(
    async (held, stale) => {
      const uploaded = await SalesUploader.uploadPendingSales(held);
      if (!stale()) adoptSession(uploaded);
    },
    () => {},
  );

  // Start-up, once.
  useEffect(() => {
    const goOnline = () => setNetworkStatus('online');
    const goOffline = () => setNetworkStatus('offline');
    window.addEventListener('online', goOnline);
    window.addEventListener('offline', goOffline);
    let mounted = true;

    void (async () => {
      try {
        await invoke('init_db');
        const stored = await SessionStore.loadSession();
        const cached = (await invoke('get_products')) as unknown as Product[];
        if (!mounted) return;
        setProducts(cached);
        // A cashier who signed in while start-up was still running stays signed in.
        if (sessionRef.current === null) adoptSession(stored);
        const id = await SessionStore.getDeviceId();
        if (mounted) setDeviceId(id);
      } catch (e) {
        if (mounted) setErrorText(failureText(e));
      }
    })();

    return () => {
      mounted = false;
      generationRef.current += 1;
      window.removeEventListener('online', goOnline);
      window.removeEventListener('offline', goOffline);
    };
  }, []);

  // The synchronisation cycle: runs while a session is held. Adopting refreshed tokens changes
  // the session but not this flag, so it neither restarts the cycle nor syncs again at once.
  const signedIn = session !== null;
  useEffect(() => {
    if (!signedIn) return;
    const generation = generationRef.current;
    const active = () => generationRef.current === generation;

    if (connected()) {
      void (async () => {
        // A run left over from the previous session finishes (and tidies the store) first.
        while (runRef.current !== null) await runRef.current;
        startRun(generation, firstSyncWork);
      })();
    }
    const timer = setInterval(() => {
      if (!active() || !connected()) return;
      startRun(generation, tickWork);
    }, syncIntervalMs);
    return () => clearInterval(timer);
  }, [signedIn]);

  const handleSignIn = async () => {
    setErrorText('');
    let signed: Session;
    try {
      signed = await SessionStore.signIn(loginInput, passwordInput);
    } catch (e) {
      setErrorText(failureText(e));
      return;
    }
    adoptSession(signed);
    if (!connected()) return;
    const generation = generationRef.current;
    let list: Product[];
    try {
      list = await ApiClient.fetchProducts(signed.accessToken, signed.pointId);
    } catch (e) {
      if (generationRef.current === generation) setErrorText(failureText(e));
      return;
    }
    if (generationRef.current !== generation) return;
    setProducts(list);
    try {
      await invoke('cache_products', { products: list as unknown as JsonObject[] });
    } catch (e) {
      console.warn(cacheWarning, failureText(e));
    }
  };

  const addToCart = (product: Product) => {
    lateAddsRef.current?.push(product);
    setCart((current) => addLine(current, product));
  };

  const clearCart = () => {
    if (lateAddsRef.current !== null) lateAddsRef.current = [];
    setCart([]);
  };

  const checkout = async (paymentMethod: PaymentMethod) => {
    const held = sessionRef.current;
    // A second click while the sale is being queued does nothing: one receipt, one sale.
    if (held === null || cart.length === 0 || lateAddsRef.current !== null) return;
    const lines = cart;
    const sale: LocalSale = {
      saleUuid: uuidV4(),
      timestamp: new Date().toISOString(),
      userId: held.userId,
      deviceId,
      pointId: held.pointId,
      paymentMethod,
      total: cartTotal(lines),
      status: 'pending',
      lines,
    };
    lateAddsRef.current = [];
    let queued = false;
    try {
      await invoke('insert_pending_sale', { sale: sale as unknown as JsonObject });
      queued = true;
    } catch {
      // The sale was not queued: the receipt stays as it is and nothing is shown.
    }
    const late = lateAddsRef.current;
    lateAddsRef.current = null;
    if (!queued) return;
    // The paid lines leave the receipt; cards clicked while it was being queued start the next.
    setCart(late.reduce(addLine, []));
    if (connected() && sessionRef.current !== null) startRun(generationRef.current, paymentUploadWork);
  };

  const handleSignOut = async () => {
    try {
      await SessionStore.signOut();
    } catch {
      return; // still signed in; nothing is shown
    }
    generationRef.current += 1;
    adoptSession(null);
  };

  if (session === null) {
    return (
      <LoginScreen
        loginInput={loginInput}
        passwordInput={passwordInput}
        errorText={errorText}
        onLoginInput={setLoginInput}
        onPasswordInput={setPasswordInput}
        onSignIn={() => void handleSignIn()}
      />
    );
  }
  return (
    <SalesScreen
      session={session}
      products={products}
      cart={cart}
      networkStatus={networkStatus}
      errorText={errorText}
      total={cartTotal(cart)}
      onAddToCart={addToCart}
      onClearCart={clearCart}
      onCheckout={(method) => void checkout(method)}
      onSignOut={() => void handleSignOut()}
    />
  );
}
