// The root component: the sign-in screen while nobody is signed in, the sales screen after.
// The state and its flows live in usePosSession (session, catalogue, sync) and useCheckout
// (the receipt and its payment).
import { useEffect, useState } from 'preact/hooks';

import { createSearchStore } from './keyboard/searchStore';
import { useCheckout } from './sale/useCheckout';
import { usePrinting } from './sale/usePrinting';
import { usePosSession } from './session/usePosSession';
import { useSalesKeys } from './keyboard/useSalesKeys';
import { parseCashAmount } from './core/cashAmount';
import { useShiftReport } from './shift/useShiftReport';
import type { PaymentMethod } from './core/types';
import { LoginScreen } from './views/LoginScreen';
import { SalesScreen } from './views/SalesScreen';
import { differenceText, reportRows } from './views/shiftText';

export function PosScreen() {
  const pos = usePosSession();
  const printing = usePrinting();
  const till = useCheckout(pos, (sale) => {
    const held = pos.heldSession();
    printing.printSale(sale.saleUuid, {
      company: held?.companyName ?? '',
      point: held?.pointName ?? '',
      cashier: pos.cashierLogin(),
    });
  });
  // The keyboard: scanner, type-to-find and the payment keys, while the sales screen shows.
  const [search] = useState(createSearchStore);
  search.setCatalogue(pos.products);
  // Indexed once the screen is drawn (and the first sync is under way), not before.
  useEffect(() => search.prepare(), [search, pos.products]);
  // A closed shift's report is printed as the screen shows it.
  const shift = useShiftReport((closed) => {
    const held = pos.heldSession();
    printing.printReport({
      title: `Смена №${closed.id ?? ''}`,
      header: [held?.companyName ?? '', held?.pointName ?? ''],
      rows: reportRows(closed),
      footer: closed.difference === null ? [] : [differenceText(closed.difference)],
    });
  });
  // The report belongs to the sales screen: a sign-out closes it.
  const signedOut = pos.session === null;
  const closeReport = shift.close;
  useEffect(() => {
    if (signedOut) closeReport();
  }, [signedOut, closeReport]);
  // Cash with a query that is a plain amount takes it as the cash received; the query clears
  // once the sale is paid, and stays when the amount falls short.
  const pay = (method: PaymentMethod) => {
    const received = method === 'cash' ? parseCashAmount(search.state().query) : null;
    if (received === null) return void till.checkout(method);
    void till.checkout(method, received).then((paid) => paid && search.clear());
  };
  useSalesKeys(pos.session !== null, search, {
    onAddToCart: till.addToCart,
    onKey: (action) => {
      if (action === 'clear') till.clearCart();
      else if (action === 'reprint') printing.reprint();
      else if (action === 'report') shift.open();
      else pay(action);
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
      tender={till.tender}
      onAddToCart={till.addToCart}
      onClearCart={till.clearCart}
      onCheckout={pay}
      onSignOut={() => void pos.signOut()}
      search={search}
      printNotice={printing.notice}
      shiftReport={shift.state}
    />
  );
}
