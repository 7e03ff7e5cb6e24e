// The root component: the sign-in screen while nobody is signed in, the sales screen after.
// The state and its flows live in usePosSession (session, catalogue, sync), useCheckout (the
// receipt and its payment), useParking (receipts put aside) and useCommittedSales (what follows
// each committed sale); the small hooks below wire them together and to the keyboard.
import { useCallback, useEffect, useState } from 'preact/hooks';

import type { PaymentMethod, Product, SlipHeader } from './core/types';
import type { LineKeyAction, ListKeyAction, SalesKeyAction } from './keyboard/keyboard';
import { createSearchStore, type SearchStore } from './keyboard/searchStore';
import type { ReceiptEdit } from './sale/receipt';
import { useCommittedSales, type SaleCommitted } from './sale/saleCommitted';
import { useCheckout, type Checkout } from './sale/useCheckout';
import { usePrinting, type Printing } from './sale/usePrinting';
import { useParking, type Parking } from './sale/useParking';
import { usePosSession, type PosSession } from './session/usePosSession';
import { useSalesKeys } from './keyboard/useSalesKeys';
import { cashReceived } from './core/money';
import { useShiftReport, type ShiftReportOverlay } from './shift/useShiftReport';
import { LoginScreen } from './views/LoginScreen';
import { SalesScreen } from './views/SalesScreen';
import { differenceText, reportRows, shiftTitle } from './views/shiftText';
import { useJournal } from './journal/useJournal';

const lineEdits: Record<LineKeyAction, ReceiptEdit> = {
  more: { type: 'step', delta: 1 },
  less: { type: 'step', delta: -1 },
  remove: { type: 'remove' },
  up: { type: 'select', step: -1 },
  down: { type: 'select', step: 1 },
  unselect: { type: 'unselect' },
};

/** What each slip shows beyond its sale, stored with the sale. */
const slipHeader = (pos: PosSession) => (): SlipHeader => {
  const held = pos.heldSession();
  return { company: held?.companyName ?? '', point: held?.pointName ?? '', cashier: pos.cashierLogin() };
};

// The receipt and its payment, the receipts parked, and what follows each sale committed.
function useTill(pos: PosSession, printing: Printing) {
  const sales = useCommittedSales();
  const till = useCheckout(pos, sales.committed, slipHeader(pos));
  const parking = useParking(pos, till);
  sales.follow({
    refreshQueue: pos.refreshQueue,
    uploadAfterPayment: pos.uploadAfterPayment,
    printSale: printing.printSale,
    refreshParked: parking.refreshParked,
  });
  return { till, parking, committed: sales.committed };
}

// The keyboard's query and keyed quantity, over the catalogue on screen.
function useSearch(products: Product[]): SearchStore {
  const [search] = useState(createSearchStore);
  search.setCatalogue(products);
  // Indexed once the screen is drawn (and the first sync is under way), not before.
  useEffect(() => search.prepare(), [search, products]);
  return search;
}

// The shift report. A closed shift's report is printed as the screen shows it; the report
// belongs to the sales screen, so a sign-out closes it.
function useShift(pos: PosSession, printing: Printing): ShiftReportOverlay {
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
  const signedOut = pos.session === null;
  const closeReport = shift.close;
  useEffect(() => {
    if (signedOut) closeReport();
  }, [signedOut, closeReport]);
  return shift;
}

// Cash with a query that is a plain amount takes it as the cash received; the query clears once
// the sale is paid, and stays when the amount falls short. A query that starts with a digit but
// is no amount pays nothing and says so.
const payWith = (search: SearchStore, till: Checkout) => (method: PaymentMethod) => {
  const received = method === 'cash' ? cashReceived(search.state().query) : null;
  if (received === 'refused') return search.refuseAmount();
  if (received === null) return void till.checkout(method);
  void till.checkout(method, received).then((paid) => paid && search.clear());
};

// A click, a scan or Enter adds the quantity keyed before it: so many pieces, or a weighing when
// it was a weight. A scale's label carries its own weight and uses up any quantity keyed.
function useAdding(search: SearchStore, till: Checkout) {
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
  return { addToCart, addWeighed };
}

// The shift's receipts: a copy of one, or goods taken back against it. A refund recorded goes the
// way of every committed sale (its slip, the upload, the queue's count). The journal belongs to the
// sales screen: a sign-out closes it.
function useShiftJournal(pos: PosSession, printing: Printing, committed: SaleCommitted) {
  const journal = useJournal({
    identity: () => {
      const held = pos.heldSession();
      return held === null ? null : { userId: held.userId, deviceId: pos.deviceId, pointId: held.pointId };
    },
    header: slipHeader(pos),
    printRefund: (refund) => committed(refund, 'refund'),
    printCopy: (saleUuid) => printing.reprintOf(saleUuid),
  });
  const signedOut = pos.session === null;
  const closeJournal = journal.close;
  useEffect(() => {
    if (signedOut) closeJournal();
  }, [signedOut, closeJournal]);
  return journal;
}

interface KeyTargets {
  search: SearchStore;
  till: Checkout;
  parking: Parking;
  printing: Printing;
  shift: ShiftReportOverlay;
  journal: ReturnType<typeof useShiftJournal>;
  pay: (method: PaymentMethod) => void;
  adding: ReturnType<typeof useAdding>;
}

// The keyboard: scanner, type-to-find, quantities, the function keys and the receipt's keys,
// while the sales screen shows.
function useKeys(signedIn: boolean, { search, till, parking, printing, shift, journal, pay, adding }: KeyTargets) {
  const keyActions: Record<SalesKeyAction, () => void> = {
    cash: () => pay('cash'),
    card: () => pay('card'),
    reprint: printing.reprint,
    report: shift.open,
    journal: journal.open,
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
  useSalesKeys(signedIn, search, {
    onAddToCart: adding.addToCart,
    onAddWeighed: adding.addWeighed,
    onKey: (action) => keyActions[action](),
    onLineKey: (action) => till.editReceipt(lineEdits[action]),
    listOpen: parking.list !== null,
    onListKey: (action) => listActions[action](),
  });
}

function SignInScreen({ pos }: { pos: PosSession }) {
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

export function PosScreen() {
  const pos = usePosSession();
  const printing = usePrinting();
  const { till, parking, committed } = useTill(pos, printing);
  const search = useSearch(pos.products);
  const shift = useShift(pos, printing);
  const journal = useShiftJournal(pos, printing, committed);
  const pay = payWith(search, till);
  const adding = useAdding(search, till);
  useKeys(pos.session !== null, { search, till, parking, printing, shift, journal, pay, adding });

  if (pos.session === null) return <SignInScreen pos={pos} />;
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
      onAddToCart={adding.addToCart}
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
