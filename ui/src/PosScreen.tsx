// The root component: the sign-in screen while nobody is signed in, the sales screen after.
// The state and its flows live in usePosSession (session, catalogue, sync), useCheckout (the
// receipt and its payment) and useParking (receipts put aside).
import { useCallback, useEffect, useState } from 'preact/hooks';

import type { Product } from './core/types';
import type { LineKeyAction, ListKeyAction, SalesKeyAction } from './keyboard/keyboard';
import { createSearchStore } from './keyboard/searchStore';
import type { ReceiptEdit } from './sale/receipt';
import { useCheckout } from './sale/useCheckout';
import { useParking } from './sale/useParking';
import { usePosSession } from './session/usePosSession';
import { useSalesKeys } from './keyboard/useSalesKeys';
import { LoginScreen } from './views/LoginScreen';
import { SalesScreen } from './views/SalesScreen';

const lineEdits: Record<LineKeyAction, ReceiptEdit> = {
  more: { type: 'step', delta: 1 },
  less: { type: 'step', delta: -1 },
  remove: { type: 'remove' },
  up: { type: 'select', step: -1 },
  down: { type: 'select', step: 1 },
  unselect: { type: 'unselect' },
};

export function PosScreen() {
  const pos = usePosSession();
  const till = useCheckout(pos);
  const parking = useParking(pos, till);
  // The keyboard: scanner, type-to-find, quantities, the function keys and the receipt's keys,
  // while the sales screen shows.
  const [search] = useState(createSearchStore);
  search.setCatalogue(pos.products);
  // Indexed once the screen is drawn (and the first sync is under way), not before.
  useEffect(() => search.prepare(), [search, pos.products]);
  // A click, a scan or Enter adds the quantity keyed before it.
  const addUnits = till.addToCart;
  const addToCart = useCallback((product: Product) => addUnits(product, search.takeQuantity()), [search, addUnits]);
  const keyActions: Record<SalesKeyAction, () => void> = {
    cash: () => void till.checkout('cash'),
    card: () => void till.checkout('card'),
    clear: till.clearCart,
    park: () => void parking.park(),
    parked: () => void parking.openList(),
  };
  const listActions: Record<ListKeyAction, () => void> = {
    up: () => parking.moveChoice(-1),
    down: () => parking.moveChoice(1),
    choose: () => void parking.takeChosen(),
    close: parking.closeList,
  };
  useSalesKeys(pos.session !== null, search, {
    onAddToCart: addToCart,
    onKey: (action) => keyActions[action](),
    onLineKey: (action) => till.editReceipt(lineEdits[action]),
    listOpen: parking.list !== null,
    onListKey: (action) => listActions[action](),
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
      selected={till.selected}
      networkStatus={pos.networkStatus}
      queue={pos.queue}
      parkedCount={parking.parked.length}
      parkedList={parking.list}
      errorText={pos.errorText}
      total={till.total}
      onAddToCart={addToCart}
      onClearCart={till.clearCart}
      onCheckout={(method) => void till.checkout(method)}
      onSignOut={() => void pos.signOut()}
      search={search}
    />
  );
}
