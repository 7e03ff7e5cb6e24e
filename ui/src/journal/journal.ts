// The shift's receipts (F3) and a refund against one of them: what the two views hold and how
// their keys change it. Quantities to return are kept in whole thousandths, as the host compares
// them, so a weighed line's 0.5 stays 0.5 and never becomes a whole unit.
import { lineAmount, sumAmounts, type Tyiyn } from '../core/money';
import { keysOf, type KeyMode } from '../keyboard/keyTable';
import type { JournalEntry, RefundableSale, ShiftJournal } from '../core/types';

export interface RefundState {
  sale: RefundableSale;
  /** The line `+` and `−` change. */
  chosen: number;
  /** Per line of the sale, the thousandths to return. */
  quantities: number[];
  notice: string;
  /** While the refund is being recorded: Enter does nothing more. */
  busy: boolean;
}

export interface JournalState {
  journal: ShiftJournal;
  /** Hex digits typed: only the receipts whose number starts with them show. */
  filter: string;
  /** The chosen receipt, among those shown. */
  chosen: number;
  notice: string;
  refund: RefundState | null;
}

export type JournalKeyAction = 'up' | 'down' | 'previous' | 'next' | 'copy' | 'refund' | 'close' | 'erase';

/** The journal's keys; hex digits typed filter the list by receipt number. */
export const journalKeys: Record<string, JournalKeyAction> = {
  ArrowUp: 'up',
  ArrowDown: 'down',
  ArrowLeft: 'previous',
  ArrowRight: 'next',
  F4: 'copy',
  Enter: 'refund',
  Escape: 'close',
  F3: 'close',
  Backspace: 'erase',
};

export type RefundKeyAction = 'up' | 'down' | 'more' | 'less' | 'record' | 'back';

/** The refund view's keys; `+` is also the main keys' = key, with Shift or without. */
export const refundKeys: Record<string, RefundKeyAction> = {
  ArrowUp: 'up',
  ArrowDown: 'down',
  '+': 'more',
  '=': 'more',
  '-': 'less',
  Enter: 'record',
  Escape: 'back',
};

/** What the journal's keys act on: its actions, and the refund view's while that is open. */
export interface JournalKeyContext {
  journal: (action: JournalKeyAction) => void;
  refund: (action: RefundKeyAction) => void;
  /** A character typed in the list (a hex digit filters). */
  typed: (char: string) => void;
}

/** The list's keys as a table; any other character goes to the filter. */
export const journalMode: KeyMode<JournalKeyContext> = {
  keys: keysOf(journalKeys, (action: JournalKeyAction) => (ctx: JournalKeyContext) => ctx.journal(action)),
  other: (ctx, event) => {
    if (event.key.length === 1) ctx.typed(event.key);
  },
};

/** The refund view's keys as a table; any other key does nothing. */
export const refundMode: KeyMode<JournalKeyContext> = {
  keys: keysOf(refundKeys, (action: RefundKeyAction) => (ctx: JournalKeyContext) => ctx.refund(action)),
  other: () => {},
};

/** The receipt number printed on the slip: the first eight hex digits of the sale's UUID. */
export function shortNumber(saleUuid: string): string {
  return saleUuid.slice(0, 8).toUpperCase();
}

const statusTexts: Record<string, string> = {
  pending: 'в очереди',
  synced: 'отправлен',
  failed: 'ошибка',
};

/** Whether a receipt is on the server yet, in words. */
export function statusText(status: string): string {
  return statusTexts[status] ?? status;
}

export function openJournal(journal: ShiftJournal, notice = ''): JournalState {
  return { journal, filter: '', chosen: 0, notice, refund: null };
}

/** The receipts shown: those whose number starts with the digits typed, newest first. */
export function shownReceipts(state: JournalState): JournalEntry[] {
  const filter = state.filter.toUpperCase();
  return state.journal.receipts.filter((r) => shortNumber(r.saleUuid).startsWith(filter));
}

export function chosenReceipt(state: JournalState): JournalEntry | null {
  return shownReceipts(state)[state.chosen] ?? null;
}

export function moveChoice(state: JournalState, step: number): JournalState {
  const count = shownReceipts(state).length;
  const chosen = Math.max(0, Math.min(count - 1, state.chosen + step));
  return { ...state, chosen: Math.max(0, chosen), notice: '' };
}

/** A typed character: a hex digit joins the filter (the newest match is chosen); others do nothing. */
export function typeFilter(state: JournalState, key: string): JournalState {
  if (!/^[0-9a-fA-F]$/.test(key) || state.filter.length >= 8) return state;
  return { ...state, filter: state.filter + key.toUpperCase(), chosen: 0, notice: '' };
}

export function eraseFilter(state: JournalState): JournalState {
  if (state.filter === '') return state;
  return { ...state, filter: state.filter.slice(0, -1), chosen: 0, notice: '' };
}

const perUnit = 1000;

export const toThousandths = (qty: number) => Math.round(qty * perUnit);
export const fromThousandths = (thousandths: number) => thousandths / perUnit;

/** A line sold by weight: its quantity is not a whole number of units. */
export function soldByWeight(qty: number): boolean {
  return toThousandths(qty) % perUnit !== 0;
}

export function startRefund(sale: RefundableSale): RefundState {
  return { sale, chosen: 0, quantities: sale.lines.map(() => 0), notice: '', busy: false };
}

export function moveLine(refund: RefundState, step: number): RefundState {
  const chosen = Math.max(0, Math.min(refund.sale.lines.length - 1, refund.chosen + step));
  return { ...refund, chosen, notice: '' };
}

/**
 * `+` (step 1) or `−` (step −1) on the chosen line: one unit more or less, from 0 up to what can
 * still come back; on a line sold by weight, all that is left or nothing.
 */
export function stepQuantity(refund: RefundState, step: 1 | -1): RefundState {
  const line = refund.sale.lines[refund.chosen];
  if (line === undefined) return refund;
  const left = toThousandths(line.left);
  const now = refund.quantities[refund.chosen] ?? 0;
  let next: number;
  if (soldByWeight(line.qty)) {
    next = step > 0 ? left : 0;
  } else {
    next = Math.max(0, Math.min(left, now + step * perUnit));
  }
  const quantities = refund.quantities.slice();
  quantities[refund.chosen] = next;
  return { ...refund, quantities, notice: '' };
}

export function anythingChosen(refund: RefundState): boolean {
  return refund.quantities.some((q) => q > 0);
}

/** What the refund pays back: per line the amount of the quantity at its unit price, rounded. */
export function refundAmount(refund: RefundState): Tyiyn {
  return sumAmounts(
    refund.sale.lines.map((line, i) => lineAmount(line.unitPrice, fromThousandths(refund.quantities[i] ?? 0))),
  );
}

/** The quantities as the host takes them: one per line of the sale. */
export function refundQuantities(refund: RefundState): number[] {
  return refund.quantities.map(fromThousandths);
}
