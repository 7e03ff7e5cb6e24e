// The shift's receipts over the sales screen (F3) and the refund against one of them. While open
// it takes every key before the sales screen's own: ↑ ↓ choose, hex digits filter by number,
// ← → go to the shift before and after, F4 prints the chosen receipt again, Enter opens its
// refund, Escape or F3 closes. In the refund: ↑ ↓ choose a line, + − change its quantity, Enter
// records the refund, Escape goes back to the list.
import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';

import { failureText } from '../core/errors';
import type { LocalSale, RefundIdentity, ShiftJournal, SlipHeader } from '../core/types';
import { uuidV4 } from '../core/uuid';
import { getRefundable, insertRefund, listShiftReceipts } from '../host/hostCommands';

import { formatSom } from '../core/money';
import { dispatchKey } from '../keyboard/keyTable';
import {
  anythingChosen,
  chosenReceipt,
  eraseFilter,
  journalMode,
  moveChoice,
  moveLine,
  openJournal,
  refundMode,
  refundQuantities,
  startRefund,
  stepQuantity,
  typeFilter,
  type JournalKeyAction,
  type JournalKeyContext,
  type JournalState,
  type RefundKeyAction,
  type RefundState,
} from './journal';

export interface JournalHooks {
  /** Who records a refund: null while nobody is signed in. */
  identity: () => Omit<RefundIdentity, 'saleUuid' | 'timestamp'> | null;
  /** The header of the refund's slip, stored with the refund. */
  header: () => SlipHeader;
  /** Prints the slip of a refund just recorded (a cash refund opens the drawer with it). */
  printRefund: (refund: LocalSale) => void;
  /** Prints the receipt again, marked as a copy, without the drawer. */
  printCopy: (saleUuid: string) => void;
}

export interface JournalOverlay {
  /** null while the journal is closed. */
  state: JournalState | null;
  open: () => void;
  close: () => void;
}

/** What the cashier hands over or sends back once a refund is recorded. */
export function payBackText(refund: LocalSale): string {
  const amount = formatSom(-refund.total);
  return refund.paymentMethod === 'cash' ? `Выдать: ${amount}` : `Вернуть на карту: ${amount}`;
}

type Update = (change: (s: JournalState) => JournalState) => void;

// The journal's reads: a shift's receipts and a sale's refundable lines. Each load is numbered; an
// answer overtaken by a later load or by closing is dropped.
function useJournalLoads(setState: (s: JournalState | null) => void, update: Update) {
  const loads = useRef(0);
  const showShift = async (shift: number | null, notice = '') => {
    const n = ++loads.current;
    try {
      const journal: ShiftJournal = await listShiftReceipts(shift);
      if (n === loads.current) setState(openJournal(journal, notice));
    } catch (e) {
      if (n === loads.current) update((s) => ({ ...s, notice: failureText(e) }));
    }
  };
  const openRefund = async (saleUuid: string) => {
    const n = ++loads.current;
    try {
      const sale = await getRefundable(saleUuid);
      if (n !== loads.current) return;
      if (sale === null) update((s) => ({ ...s, notice: 'Чек не найден' }));
      else update((s) => ({ ...s, notice: '', refund: startRefund(sale) }));
    } catch (e) {
      if (n === loads.current) update((s) => ({ ...s, notice: failureText(e) }));
    }
  };
  return { loads, showShift, openRefund };
}

type Loads = ReturnType<typeof useJournalLoads>;

// Records the refund on screen once (Enter while it is written does nothing), then shows the
// shift again with what to hand over or send back.
function recordRefund(hooks: JournalHooks, update: Update, { loads, showShift }: Loads) {
  return async (current: JournalState) => {
    const refund = current.refund;
    const who = hooks.identity();
    if (refund === null || refund.busy || !anythingChosen(refund) || who === null) return;
    update((s) => (s.refund === null ? s : { ...s, refund: { ...s.refund, busy: true, notice: '' } }));
    const n = ++loads.current;
    try {
      const recorded = await insertRefund(
        { saleUuid: uuidV4(), timestamp: new Date().toISOString(), ...who },
        refund.sale.saleUuid,
        refundQuantities(refund),
        hooks.header(),
      );
      hooks.printRefund(recorded);
      if (n === loads.current) await showShift(current.journal.shift, payBackText(recorded));
    } catch (e) {
      if (n === loads.current) {
        update((s) => (s.refund === null ? s : { ...s, refund: { ...s.refund, busy: false, notice: failureText(e) } }));
      }
    }
  };
}

interface KeyNeeds {
  current: JournalState;
  update: Update;
  loads: Loads;
  record: (current: JournalState) => Promise<void>;
  printCopy: (saleUuid: string) => void;
  close: () => void;
}

// What each key does in the list and in the refund, for the state on screen.
function journalKeyContext({ current, update, loads, record, printCopy, close }: KeyNeeds): JournalKeyContext {
  const chosen = chosenReceipt(current);
  const onRefund = (change: (r: RefundState) => RefundState) =>
    update((s) => (s.refund === null ? s : { ...s, refund: change(s.refund) }));
  const refundActions: Record<RefundKeyAction, () => void> = {
    up: () => onRefund((r) => moveLine(r, -1)),
    down: () => onRefund((r) => moveLine(r, 1)),
    more: () => onRefund((r) => stepQuantity(r, 1)),
    less: () => onRefund((r) => stepQuantity(r, -1)),
    record: () => void record(current),
    back: () => {
      loads.loads.current += 1;
      update((s) => ({ ...s, refund: null }));
    },
  };
  const { previousId, nextId, shift } = current.journal;
  const journalActions: Record<JournalKeyAction, () => void> = {
    up: () => update((s) => moveChoice(s, -1)),
    down: () => update((s) => moveChoice(s, 1)),
    previous: () => previousId !== null && void loads.showShift(previousId),
    next: () => shift !== null && void loads.showShift(nextId),
    copy: () => chosen !== null && printCopy(chosen.saleUuid),
    refund: () => chosen !== null && chosen.refundOf === null && void loads.openRefund(chosen.saleUuid),
    close,
    erase: () => update(eraseFilter),
  };
  return {
    journal: (action) => journalActions[action](),
    refund: (action) => refundActions[action](),
    typed: (char) => update((s) => typeFilter(s, char)),
  };
}

export function useJournal(hooks: JournalHooks): JournalOverlay {
  const [state, setState] = useState<JournalState | null>(null);
  const latest = useRef(state);
  latest.current = state;
  const hooksRef = useRef(hooks);
  hooksRef.current = hooks;
  const update: Update = (change) => setState((current) => (current === null ? null : change(current)));
  const loads = useJournalLoads(setState, update);

  const open = () => {
    if (latest.current === null) void loads.showShift(null);
  };
  const close = useCallback(() => {
    loads.loads.current += 1;
    setState(null);
  }, [loads.loads]);

  const isOpen = state !== null;
  // In place before the first frame of the journal, and before the sales screen's own keys, which
  // listen on the window too.
  useLayoutEffect(() => {
    if (!isOpen) return;
    const onKeyDown = (event: KeyboardEvent) => {
      const current = latest.current;
      if (current === null) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.repeat && !['ArrowUp', 'ArrowDown'].includes(event.key)) return;
      const record = recordRefund(hooksRef.current, update, loads);
      const printCopy = hooksRef.current.printCopy;
      const ctx = journalKeyContext({ current, update, loads, record, printCopy, close });
      dispatchKey(current.refund === null ? journalMode : refundMode, ctx, event);
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per opening; the keys read refs
  }, [isOpen, close]);

  return { state, open, close };
}
