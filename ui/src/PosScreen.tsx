// The root component: the sign-in screen while nobody is signed in, the sales screen after.
// The state and its flows live in usePosSession (session, catalogue, sync) and useCheckout
// (the receipt and its payment).
import { useEffect, useState } from 'preact/hooks';

import { createSearchStore } from './keyboard/searchStore';
import { useCheckout } from './sale/useCheckout';
import { usePosSession } from './session/usePosSession';
import { useSalesKeys } from './keyboard/useSalesKeys';
import { LoginScreen } from './views/LoginScreen';
import { SalesScreen } from './views/SalesScreen';

export function PosScreen() {
  const pos = usePosSession();
  const till = useCheckout(pos);
  // The keyboard: scanner, type-to-find and the payment keys, while the sales screen shows.
  const [search] = useState(createSearchStore);
  search.setCatalogue(pos.products);
  // Indexed once the screen is drawn (and the first sync is under way), not before.
  useEffect(() => search.prepare(), [search, pos.products]);
  useSalesKeys(pos.session !== null, search, {
    onAddToCart: till.addToCart,
    onKey: (action) => {
      if (action === 'clear') till.clearCart();
      else void till.checkout(action);
    },
  });

  if (pos.session === null) {
    return (
      <LoginScreen
        loginInput={pos.loginInput}
        passwordInput={pos.passwordInput}
        errorText={pos.errorText}
        onLoginInput={pos.setLoginInput}
        onPasswordInput={pos.setPasswordInput}
        onSignIn={() => void pos.signIn()}
      />
    );
  }
  return (
    <SalesScreen
      session={pos.session}
      products={pos.products}
      cart={till.cart}
      networkStatus={pos.networkStatus}
      queue={pos.queue}
      errorText={pos.errorText}
      total={till.total}
      onAddToCart={till.addToCart}
      onClearCart={till.clearCart}
      onCheckout={(method) => void till.checkout(method)}
      onSignOut={() => void pos.signOut()}
      search={search}
    />
  );
}
