// The shift report over the sales screen (F2): the open shift's figures from the local database,
// the closed shifts before it (← and →), and the close: the cashier types the cash counted and
// presses Enter. Before the open shift's first sale the amount typed is its opening float.
// While the report is open it takes every key, so nothing under it answers.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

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

/** `onClosed` is told of each shift closed here, with its final figures. */
export function useShiftReport(onClosed?: (report: ShiftReport) => void): ShiftReportOverlay {
  const [state, setState] = useState<ShiftReportState | null>(null);
  const closedRef = useRef(onClosed);
  closedRef.current = onClosed;
  const latest = useRef(state);
  latest.current = state;
  // Each load is numbered; an answer overtaken by a later load or by closing is dropped.
  const loads = useRef(0);

  const show = async (load: () => Promise<ShiftReport>, notice = '') => {
    const n = ++loads.current;
    try {
      const report = await load();
      if (n === loads.current) setState({ report, typed: '', notice });
    } catch (e) {
      if (n === loads.current) {
        setState((current) => (current === null ? null : { ...current, notice: failureText(e) }));
      }
    }
  };

  const open = () => {
    if (latest.current !== null) return;
    // Shown at once with the figures as they come; nothing is drawn until they have.
    void show(() => getShiftReport());
  };

  // The same function for the life of the screen.
  const close = useCallback(() => {
    loads.current += 1;
    setState(null);
  }, []);

  const isOpen = state !== null;
  useEffect(() => {
    if (!isOpen) return;
    const onKeyDown = (event: KeyboardEvent) => {
      const current = latest.current;
      if (current === null) return;
      event.preventDefault();
      event.stopImmediatePropagation();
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
            void show(() => setOpeningFloat(amount).then(() => getShiftReport()));
          } else {
            void show(async () => {
              const closed = await closeShift(report.lastSaleId, amount, new Date().toISOString());
              closedRef.current?.(closed);
              return closed;
            });
          }
          return;
        }
        default:
          if (report.id === null && event.key.length === 1 && startsCashAmount(typed + event.key)) {
            edit(typed + event.key);
          }
      }
    };
    // Before the sales screen's own keys, which listen on the window too.
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [isOpen, close]);

  return { state, open, close };
}
