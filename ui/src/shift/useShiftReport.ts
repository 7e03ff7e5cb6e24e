// The shift report over the sales screen (F2): the open shift's figures from the local database,
// the closed shifts before it (← and →), and the close: the cashier types the cash counted and
// presses Enter. Before the open shift's first sale the amount typed is its opening float.
// While the report is open it takes every key and every click, so nothing under it answers; while
// a close or a float is being written, the keys do nothing at all.
import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';

import { failureText } from '../core/errors';
import type { ShiftReport } from '../core/types';
import { takesFloat, type ShiftReportState } from '../core/shiftReport';
import { closeShift, getShiftReport, setOpeningFloat } from '../host/hostCommands';
import { parseCashAmount, startsCashAmount } from '../core/cashAmount';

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

export function useShiftReport({ onClosed, showError }: ShiftReportNeeds = {}): ShiftReportOverlay {
  const [state, setState] = useState<ShiftReportState | null>(null);
  const needs = useRef({ onClosed, showError });
  needs.current = { onClosed, showError };
  const latest = useRef(state);
  latest.current = state;
  // Each load is numbered; an answer overtaken by a later load or by closing is dropped.
  const loads = useRef(0);
  // The number of the load that closes the shift or sets its float, while it is in flight: a
  // second Enter then would close the next shift, or show this one's figures as they were.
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

  const open = () => {
    if (latest.current !== null) return;
    const n = ++loads.current;
    // Shown once the figures have come; nothing is drawn until they have.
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
  }, []);

  const isOpen = state !== null;
  // In place as the report is drawn, before its first frame: a key pressed as soon as it shows is
  // its own, not the sales screen's.
  useLayoutEffect(() => {
    if (!isOpen) return;
    const onKeyDown = (event: KeyboardEvent) => {
      const current = latest.current;
      if (current === null) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (changing.current !== null) return;
      if (event.repeat && event.key === 'Enter') return;
      const { report, typed } = current;
      const edit = (next: string) => setState({ ...current, typed: next, notice: '' });
      switch (event.key) {
        case 'Escape':
        case 'F2':
          close();
          return;
        case 'ArrowLeft':
          if (report.previousId !== null) void show(() => getShiftReport(report.previousId));
          return;
        case 'ArrowRight':
          if (report.id !== null) void show(() => getShiftReport(report.nextId));
          return;
        case 'Backspace':
          edit(typed.slice(0, -1));
          return;
        case 'Enter': {
          const amount = parseCashAmount(typed);
          if (report.id !== null || amount === null) return;
          if (takesFloat(report)) {
            void show(() => setOpeningFloat(amount).then(() => getShiftReport()), true);
          } else {
            void show(async () => {
              const closed = await closeShift(report.lastSaleId, amount, new Date().toISOString());
              needs.current.onClosed?.(closed);
              return closed;
            }, true);
          }
          return;
        }
        default:
          if (report.id === null && event.key.length === 1 && startsCashAmount(typed + event.key)) {
            edit(typed + event.key);
          }
      }
    };
    // A click anywhere while the report is open reaches nothing: the sale under it is not to
    // change while the shift is being counted and closed.
    const onPointer = (event: Event) => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    // Before the sales screen's own keys and clicks, which listen on the window and its elements.
    window.addEventListener('keydown', onKeyDown, true);
    for (const name of pointerEvents) window.addEventListener(name, onPointer, true);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      for (const name of pointerEvents) window.removeEventListener(name, onPointer, true);
    };
  }, [isOpen, close]);

  return { state, open, close };
}
