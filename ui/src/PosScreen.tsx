// The root component: the sign-in screen while nobody is signed in, the sales screen after.
// The state and its flows live in usePosSession (session, catalogue, sync), useCheckout (the
// receipt and its payment) and useParking (receipts put aside).
import { useCallback, useEffect, useState } from 'preact/hooks';

import type { PaymentMethod, Product } from './core/types';
import type { LineKeyAction, ListKeyAction, SalesKeyAction } from './keyboard/keyboard';
import { createSearchStore } from './keyboard/searchStore';
import type { ReceiptEdit } from './sale/receipt';
import { useCheckout } from './sale/useCheckout';
import { usePrinting } from './sale/usePrinting';
import { useParking } from './sale/useParking';
import { usePosSession } from './session/usePosSession';
import { useSalesKeys } from './keyboard/useSalesKeys';
import { cashReceived } from './core/money';
import { useShiftReport } from './shift/useShiftReport';
import { useJournal } from './journal/useJournal';
import { LoginScreen } from './views/LoginScreen';
import { SalesScreen } from './views/SalesScreen';
import { differenceText, reportRows, shiftTitle } from './views/shiftText';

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
  const printing = usePrinting();
  // What each slip shows beyond its sale, stored with the sale.
  const slipHeader = () => {
    const held = pos.heldSession();
    return { company: held?.companyName ?? '', point: held?.pointName ?? '', cashier: pos.cashierLogin() };
  };
  const till = useCheckout(pos, (sale) => printing.printSale(sale.saleUuid), slipHeader);
  const parking = useParking(pos, till);
  // The keyboard: scanner, type-to-find, quantities, the function keys and the receipt's keys,
  // while the sales screen shows.
  const [search] = useState(createSearchStore);
  search.setCatalogue(pos.products);
  // Indexed once the screen is drawn (and the first sync is under way), not before.
  useEffect(() => search.prepare(), [search, pos.products]);
  // A closed shift's report is printed as the screen shows it.
  const shift = useShiftReport({
    onClosed: (closed) => {
      const held = pos.heldSession();
      printing.printReport({
        title: closed.id === null ? '' : shiftTitle(closed.id),
        header: [held?.companyName ?? '', held?.pointName ?? ''],
        rows: reportRows(closed),
        footer: closed.difference === null ? [] : [differenceText(closed.difference)],
      });
    },
    showError: pos.showError,
  });
  // The shift's receipts: a copy of one, or goods taken back against it.
  const journal = useJournal({
    identity: () => {
      const held = pos.heldSession();
      return held === null ? null : { userId: held.userId, deviceId: pos.deviceId, pointId: held.pointId };
    },
    header: slipHeader,
    printRefund: (refund) => printing.printSale(refund.saleUuid),
    printCopy: (saleUuid) => printing.reprintOf(saleUuid),
  });
  // The report and the journal belong to the sales screen: a sign-out closes them.
  const signedOut = pos.session === null;
  const closeReport = shift.close;
  const closeJournal = journal.close;
  useEffect(() => {
    if (signedOut) {
      closeReport();
      closeJournal();
    }
  }, [signedOut, closeReport, closeJournal]);
  // Cash with a query that is a plain amount takes it as the cash received; the query clears
  // once the sale is paid, and stays when the amount falls short. A query that starts with a
  // digit but is no amount pays nothing and says so.
  const pay = (method: PaymentMethod) => {
    const received = method === 'cash' ? cashReceived(search.state().query) : null;
    if (received === 'refused') return search.refuseAmount();
    if (received === null) return void till.checkout(method);
    void till.checkout(method, received).then((paid) => paid && search.clear());
  };
  // A click, a scan or Enter adds the quantity keyed before it: so many pieces, or a weighing when
  // it was a weight. A scale's label carries its own weight and uses up any quantity keyed.
  const { addToCart: addUnits, addWeighing } = till;
  const addToCart = useCallback(
    (product: Product) => {
      const keyed = search.takeKeyed();
      if (keyed.weighed) addWeighing(product, keyed.thousandths);
      else addUnits(product, keyed.qty);
    },
    [search, addUnits, addWeighing],
  );
  const addWeighed = (product: Product, thousandths: number) => {
    search.takeKeyed();
    addWeighing(product, thousandths);
  };
  const keyActions: Record<SalesKeyAction, () => void> = {
    cash: () => pay('cash'),
    card: () => pay('card'),
    reprint: printing.reprint,
    report: shift.open,
    clear: till.clearCart,
    park: () => void parking.park(),
    parked: () => void parking.openList(),
    journal: journal.open,
  };
  const listActions: Record<ListKeyAction, () => void> = {
    up: () => parking.moveChoice(-1),
    down: () => parking.moveChoice(1),
    choose: () => void parking.takeChosen(),
    close: parking.closeList,
  };
  useSalesKeys(pos.session !== null, search, {
    onAddToCart: addToCart,
    onAddWeighed: addWeighed,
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
      tender={till.tender}
      onAddToCart={addToCart}
      onClearCart={till.clearCart}
      onCheckout={pay}
      onSignOut={() => void pos.signOut()}
      search={search}
      printNotice={printing.notice}
      shiftReport={shift.state}
      journal={journal.state}
      takenBack={parking.takenBack}
    />
  );
}
