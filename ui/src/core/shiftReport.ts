// The shift report as it is shown: the figures and what is being typed into it.
import type { ShiftReport } from './types';

export interface ShiftReportState {
  report: ShiftReport;
  /** The amount being typed: the cash counted, or the opening float of a shift without sales. */
  typed: string;
  /** The last failure, until the next key. */
  notice: string;
}

/** Whether the amount typed in this report sets the opening float rather than closing the shift. */
export const takesFloat = (report: ShiftReport) => report.id === null && report.sales === 0;
