// The root component: the sign-in screen while nobody is signed in, the sales screen after.
// The state and its flows live in usePosSession (session, catalogue, sync) and useCheckout
// (the receipt and its payment).
import { useCheckout } from './useCheckout';
import { usePosSession } from './usePosSession';
import { LoginScreen } from './views/LoginScreen';
import { SalesScreen } from './views/SalesScreen';

export function PosScreen() {
  const pos = usePosSession();
  const till = useCheckout(pos);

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
    />
  );
}
