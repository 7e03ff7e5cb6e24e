import { memo } from './memo';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import type { CartLine, NetworkStatus, PaymentMethod, Product, QueueSummary, Session, Tender } from '../core/types';
import { amountSom, formatAmount } from './money';
import { formatMoney, lineAmount, type Tyiyn } from '../core/money';
import { formatWeight } from '../core/weight';
import { isWeighed, lineKey } from '../core/cartLine';
import type { SearchStore } from '../keyboard/searchStore';
import { ErrorText } from './ErrorText';
import { cardsBeforeMeasure, GridWindow, pageLayout } from './gridWindow';
import { present } from './ProductCard';
import { CardList } from './cardList';
import { SearchLayer } from './SearchLayer';
import { QueueText } from './QueueText';
import { ShiftReportView } from './ShiftReportView';
import type { ShiftReportState } from '../core/shiftReport';
import { ParkedList, useSelectedInView, type ParkedListView } from './ParkedList';
import { JournalView } from './JournalView';
import type { JournalState } from '../journal/journal';

export interface SalesScreenProps {
  session: Session;
  products: Product[];
  cart: CartLine[];
  /** The key of the selected line (`lineKey`), outlined and kept in view; null: none. */
  selected?: string | null;
  networkStatus: NetworkStatus;
  /** What waits in the sales queue; the top bar tells of it while anything does. */
  queue?: QueueSummary | null;
  /** How many receipts are parked; the top bar tells of them while there are any. */
  parkedCount?: number;
  /** The list of parked receipts, while it is open over the receipt. */
  parkedList?: ParkedListView | null;
  errorText: string;
  /** The receipt's total in tyiyn. */
  total: Tyiyn;
  /** The cash taken for the last sale and its change, or how much an amount fell short. */
  tender?: Tender | null;
  onAddToCart: (product: Product) => void;
  onClearCart: () => void;
  onCheckout: (method: PaymentMethod) => void;
  onSignOut: () => void;
  /** The keyboard's query and scan notice (absent: the screen has no search layer). */
  search?: SearchStore;
  /** Why the last slip was not printed, for a few seconds after. */
  printNotice?: string | null;
  /** The shift report, while it is open. */
  shiftReport?: ShiftReportState | null;
  /** The shift's receipts or a refund, while open. */
  journal?: JournalState | null;
  /** What changed in a receipt taken back, while it is as it was taken back. */
  takenBack?: TakenBackView | null;
}

export interface TakenBackView {
  /** The unit price a line was parked with, by line key, for the lines whose price changed. */
  was: Map<string, number>;
  /** The names of the products dropped from it: they have left the catalogue. */
  dropped: string[];
}

const networkText: Record<NetworkStatus, string> = {
  online: '🟢 Online',
  offline: '🔴 Offline',
  syncing: '🟡 Syncing',
};

function Topbar({
  session,
  networkStatus,
  queue,
  parkedCount = 0,
  onSignOut,
}: Pick<SalesScreenProps, 'session' | 'networkStatus' | 'queue' | 'parkedCount' | 'onSignOut'>) {
  return (
    <header class="topbar">
      <div class="company">
        {present(session.companyLogoUrl) ? (
          <img class="logo" src={session.companyLogoUrl} alt="logo" />
        ) : (
          <div class="logo fallback">ZL</div>
        )}
        <div>
          <div class="company-name">{session.companyName}</div>
          <div class="point-name">{session.pointName}</div>
        </div>
      </div>
      <div class={`network ${networkStatus}`}>{networkText[networkStatus]}</div>
      <QueueText summary={queue} />
      {parkedCount > 0 && <div class="parked">Отложено: {parkedCount}</div>}
      <button class="ghost" onClick={onSignOut}>
        Выйти
      </button>
    </header>
  );
}

/** Cards drawn at once: the first screenful and a little more. */
export const firstCards = cardsBeforeMeasure;

// How many of `total` cards to draw: the first screenful at once, then all of them in the next
// task, so that the first screenful is painted (and the screen's other work, the first sync
// among it, starts) without waiting for 10,000 cards. The rest go in one step: each step lays the
// whole grid out again, so drawing it in many small chunks would cost far more in all.
function useDrawnCards(total: number): number {
  const [all, setAll] = useState(false);
  const count = all ? total : Math.min(total, firstCards);
  useEffect(() => {
    if (count >= total) return;
    const timer = setTimeout(() => setAll(true), 0);
    return () => clearTimeout(timer);
  }, [count, total]);
  return count;
}

// The cards depend on the catalogue and the click handler only: a click that changes the receipt
// leaves the grid as it is, so only the receipt is drawn again. The cards themselves are kept by
// `CardList` (made once per product, moved when the order changes), and only those in and near
// sight are laid out (`GridWindow`); both act as soon as the cards change, before the page lays
// them out.
const ProductGrid = memo(function ProductGrid({
  products,
  onAddToCart,
}: Pick<SalesScreenProps, 'products' | 'onAddToCart'>) {
  const count = useDrawnCards(products.length);
  const drawn = useMemo(() => (count < products.length ? products.slice(0, count) : products), [products, count]);
  const grid = useRef<HTMLDivElement>(null);
  const cardList = useRef<CardList | null>(null);
  const handler = useRef(onAddToCart);
  handler.current = onAddToCart;
  useLayoutEffect(() => {
    const element = grid.current;
    if (element === null || element.parentElement === null) return;
    // The window is placed again each time the cards change; cards coming into it get their
    // photos. Neither is called back before the first cards are shown.
    const placed = new GridWindow(element.parentElement, element, pageLayout, (from, to) => cards.showPhotos(from, to));
    const cards = new CardList(
      element,
      (product) => handler.current(product),
      () => placed.refresh(),
    );
    cardList.current = cards;
    return () => {
      cards.dispose();
      placed.dispose();
      cardList.current = null;
    };
  }, []);
  useLayoutEffect(() => cardList.current?.show(drawn), [drawn]);
  return (
    <div class="products-grid" ref={grid}>
      {products.length === 0 && (
        <div class="muted">Товары не загружены. Проверьте интернет и перезайдите в приложение.</div>
      )}
    </div>
  );
});

// After a cash payment the change is what the cashier reads first: it stands large, with the cash
// taken and what it paid for beneath. An amount that fell short stays a single line.
function TenderText({ tender }: { tender: Tender }) {
  return 'change' in tender ? (
    <div class="tender">
      <div class="change">Сдача: {amountSom(tender.change)}</div>
      <div>Получено: {amountSom(tender.received)}</div>
      <div>Оплачено: {amountSom((tender.received - tender.change) as Tyiyn)}</div>
    </div>
  ) : (
    <div class="tender short">
      Получено: {amountSom(tender.received)} · Не хватает: {amountSom(tender.missing)}
    </div>
  );
}

// A line's quantity: "x2" for pieces; a weighing's weight, three decimals, and its unit price.
function qtyText(line: CartLine): string {
  return isWeighed(line) ? `${formatWeight(line.qty)} x ${formatMoney(line.unitPrice)}` : `x${line.qty}`;
}

// A line of a receipt taken back whose price changed: its amount at the price it was parked with.
function WasText({ line, was }: { line: CartLine; was: number | undefined }) {
  if (was === undefined) return null;
  return <span class="was">было {formatAmount(lineAmount(was, line.qty))}</span>;
}

export function SalesScreen(props: SalesScreenProps) {
  const { products, cart, selected = null } = props;
  const receipt = useRef<HTMLDivElement>(null);
  useSelectedInView(receipt, selected);
  return (
    <main class="pos-layout">
      <Topbar
        session={props.session}
        networkStatus={props.networkStatus}
        queue={props.queue}
        parkedCount={props.parkedCount}
        onSignOut={props.onSignOut}
      />
      <ErrorText text={props.errorText} banner />
      <section class="left-panel">
        <h2>Товары</h2>
        <ProductGrid products={products} onAddToCart={props.onAddToCart} />
      </section>
      <aside class="right-panel">
        <h2>Текущий чек</h2>
        <div class="cart-lines" ref={receipt}>
          {cart.map((line) => (
            <div key={lineKey(line)} class={lineKey(line) === selected ? 'cart-line selected' : 'cart-line'}>
              <span>{line.name}</span>
              <span>{qtyText(line)}</span>
              <span>{formatAmount(lineAmount(line.unitPrice, line.qty))}</span>
              <WasText line={line} was={props.takenBack?.was.get(lineKey(line))} />
            </div>
          ))}
          {cart.length === 0 && <div class="muted">Товаров пока нет</div>}
        </div>
        {props.takenBack && props.takenBack.dropped.length > 0 && (
          <div class="dropped" role="status">
            Нет в каталоге, убрано из чека: {props.takenBack.dropped.join(', ')}
          </div>
        )}
        <div class="total">Итого: {amountSom(props.total)}</div>
        {props.tender && <TenderText tender={props.tender} />}
        <div class="actions">
          <button class="danger" onClick={props.onClearCart}>
            Очистить
          </button>
          <button onClick={() => props.onCheckout('cash')}>Оплата наличными</button>
          <button onClick={() => props.onCheckout('card')}>Оплата картой</button>
        </div>
      </aside>
      {props.search && <SearchLayer store={props.search} onAddToCart={props.onAddToCart} />}
      {props.printNotice && (
        <div class="print-notice" role="status">
          {props.printNotice}
        </div>
      )}
      {props.shiftReport && <ShiftReportView state={props.shiftReport} />}
      {props.parkedList && <ParkedList {...props.parkedList} />}
      {props.journal && <JournalView state={props.journal} />}
    </main>
  );
}
