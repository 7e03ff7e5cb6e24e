// The shift report over the sales screen (F2): the open shift's figures from the local database,
// the closed shifts before it (← and →), and the close: the cashier types the cash counted and
// presses Enter. Before the open shift's first sale the amount typed is its opening float.
// While the report is open it takes every key and every click, so nothing under it answers; while
// a close or a float is being written, the keys do nothing at all. What each key does is in
// `shiftReportKeys.ts`.
import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';

import { failureText } from '../core/errors';
import type { ShiftReport } from '../core/types';
import { takesFloat, type ShiftReportState } from '../core/shiftReport';
import { closeShift, getShiftReport, setOpeningFloat } from '../host/hostCommands';
import { dispatchKey } from '../keyboard/keyTable';
import { shiftReportKeyMode, type ShiftReportKeyContext } from './shiftReportKeys';

export interface ShiftReportOverlay {
  /** null while the report is closed. */
  state: ShiftReportState | null;
  open: () => void;
  close: () => void;
}

export interface ShiftReportNeeds {
  /** Told of each shift closed here, with its final figures. */
  onClosed?: (report: ShiftReport) => void;
  /** Shows why F2 could not open the report; '' takes the text `shown` down if it is still there. */
  showError?: (text: string, shown?: string) => void;
}

/** The banner's words when F2 cannot open the report, followed by the reason. */
export const reportFailedText = (reason: string) => `Отчёт смены не открыт: ${reason}`;

// The pointer's events that the report keeps from the screen under it. A release is let through,
// so that a card pressed as the report opened lets go.
const pointerEvents = ['pointerdown', 'mousedown', 'click', 'dblclick', 'auxclick', 'contextmenu'];

type SetState = (next: ShiftReportState | null | ((s: ShiftReportState | null) => ShiftReportState | null)) => void;
type Needs = { current: ShiftReportNeeds };

// The report's loads: each is numbered, and an answer overtaken by a later load or by closing is
// dropped. A load that closes the shift or sets its float is "changing" while in flight: a second
// Enter then would close the next shift, or show this one's figures as they were.
function useReportLoads(setState: SetState, needs: Needs) {
  const loads = useRef(0);
  const changing = useRef<number | null>(null);
  // The banner's text of the last F2 that failed, taken down by the next that opens.
  const failed = useRef<string | null>(null);

  const show = async (load: () => Promise<ShiftReport>, changes = false) => {
    const n = ++loads.current;
    if (changes) changing.current = n;
    try {
      const report = await load();
      if (n === loads.current) setState({ report, typed: '', notice: '' });
    } catch (e) {
      if (n === loads.current) {
        setState((current) => (current === null ? null : { ...current, notice: failureText(e) }));
      }
    } finally {
      if (changing.current === n) changing.current = null;
    }
  };

  // Shown once the figures have come; nothing is drawn until they have.
  const open = () => {
    const n = ++loads.current;
    getShiftReport().then(
      (report) => {
        if (n !== loads.current) return;
        setState({ report, typed: '', notice: '' });
        if (failed.current !== null) needs.current.showError?.('', failed.current);
        failed.current = null;
      },
      (e: unknown) => {
        if (n !== loads.current) return;
        failed.current = reportFailedText(failureText(e));
        needs.current.showError?.(failed.current);
      },
    );
  };

  // The same function for the life of the screen.
  const close = useCallback(() => {
    loads.current += 1;
    changing.current = null;
    setState(null);
  }, [setState]);

  return { show, open, close, busy: () => changing.current !== null };
}

// While the report is open, its keys and the pointer's events are taken before the sales screen's
// own, which listen on the window and its elements. In place as the report is drawn, before its
// first frame: a key pressed as soon as it shows is its own, not the sales screen's.
function useCapture(isOpen: boolean, onKeyDown: { current: (event: KeyboardEvent) => void }) {
  useLayoutEffect(() => {
    if (!isOpen) return;
    const onKey = (event: KeyboardEvent) => onKeyDown.current(event);
    // A click anywhere while the report is open reaches nothing: the sale under it is not to
    // change while the shift is being counted and closed.
    const onPointer = (event: Event) => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    for (const name of pointerEvents) window.addEventListener(name, onPointer, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      for (const name of pointerEvents) window.removeEventListener(name, onPointer, true);
    };
  }, [isOpen, onKeyDown]);
}

export function useShiftReport({ onClosed, showError }: ShiftReportNeeds = {}): ShiftReportOverlay {
  const [state, setState] = useState<ShiftReportState | null>(null);
  const needs = useRef({ onClosed, showError });
  needs.current = { onClosed, showError };
  const latest = useRef(state);
  latest.current = state;
  const loads = useReportLoads(setState, needs);

  const keyContext = (current: ShiftReportState): ShiftReportKeyContext => ({
    state: current,
    busy: loads.busy(),
    close: loads.close,
    showShift: (id) => void loads.show(() => getShiftReport(id)),
    type: (typed) => setState({ ...current, typed, notice: '' }),
    enter: (amount) => {
      if (takesFloat(current.report)) {
        void loads.show(() => setOpeningFloat(amount).then(() => getShiftReport()), true);
        return;
      }
      void loads.show(async () => {
        const closed = await closeShift(current.report.lastSaleId, amount, new Date().toISOString());
        needs.current.onClosed?.(closed);
        return closed;
      }, true);
    },
  });
  const onKeyDown = useRef<(event: KeyboardEvent) => void>(() => {});
  onKeyDown.current = (event) => {
    const current = latest.current;
    if (current === null) return;
    const ctx = keyContext(current);
    dispatchKey(shiftReportKeyMode(ctx), ctx, event);
  };
  useCapture(state !== null, onKeyDown);

  const open = () => {
    if (latest.current === null) loads.open();
  };
  return { state, open, close: loads.close };
}
