// The shift report's keys as tables, read by the keyboard's one dispatcher: the report as it is
// shown, and the report while a close or an opening float is being written. Both take every key
// (nothing under the report answers); the second does nothing with it.
import type { ShiftReportState } from '../core/shiftReport';
import { parseCashAmount, startsCashAmount } from '../core/cashAmount';
import { queryChar } from '../keyboard/keyboard';
import type { KeyMode, KeyRun } from '../keyboard/keyTable';

/** What the report's keys work on. */
export interface ShiftReportKeyContext {
  /** The report as shown. */
  state: ShiftReportState;
  /** Whether a close or an opening float is being written. */
  busy: boolean;
  close: () => void;
  /** Shows the shift numbered `id`; null: the open one. */
  showShift: (id: number | null) => void;
  /** The amount typed becomes `typed`. */
  type: (typed: string) => void;
  /** Closes the open shift with `amount` counted, or sets its opening float to it (som). */
  enter: (amount: number) => void;
}

type Run = KeyRun<ShiftReportKeyContext>;

const takeKey: Run = (_ctx, event) => {
  event.preventDefault();
  event.stopImmediatePropagation();
};

const closeKey: Run = (ctx) => ctx.close();

const enterKey: Run = ({ state, enter }, event) => {
  if (event.repeat) return;
  const amount = parseCashAmount(state.typed);
  if (state.report.id === null && amount !== null) enter(amount);
};

/** A character of the amount, in the open shift. After digits, the `.` and `,` keys and the
 * keypad's decimal key type the separator, whatever the layout makes of them. */
const amountKey: Run = ({ state, type }, event) => {
  if (state.report.id !== null || [...event.key].length !== 1) return;
  const next = state.typed + queryChar(event.key, event.code, state.typed);
  if (startsCashAmount(next)) type(next);
};

export const shiftReportKeys: KeyMode<ShiftReportKeyContext> = {
  before: takeKey,
  keys: {
    Escape: closeKey,
    F2: closeKey,
    ArrowLeft: ({ state, showShift }) => {
      if (state.report.previousId !== null) showShift(state.report.previousId);
    },
    ArrowRight: ({ state, showShift }) => {
      if (state.report.id !== null) showShift(state.report.nextId);
    },
    Backspace: ({ state, type }) => type(state.typed.slice(0, -1)),
    Enter: enterKey,
  },
  other: amountKey,
};

/** While a close or a float is being written: every key taken, none doing anything. */
export const shiftReportBusyKeys: KeyMode<ShiftReportKeyContext> = { before: takeKey, keys: {}, other: () => {} };

/** Every mode of the report, by name. */
export const shiftReportKeyModes = { shiftReport: shiftReportKeys, shiftReportBusy: shiftReportBusyKeys };

/** The mode the report's keys are in now. */
export const shiftReportKeyMode = (ctx: ShiftReportKeyContext): KeyMode<ShiftReportKeyContext> =>
  ctx.busy ? shiftReportBusyKeys : shiftReportKeys;
