// The host's printing facility: sales slips and reports on the system's default printer. Each
// call settles with true when printed, false when there is no printer, and rejects with the
// reason when printing failed or did not finish within its deadline.
import { invoke } from './bridge';

/** The slip of a stored sale, with the header stored with it. */
export function printReceipt(saleUuid: string): Promise<boolean> {
  return invoke<boolean>('print|receipt', { saleUuid });
}

/** The sale `saleUuid`, or without one the last sale recorded, again, marked as a copy. */
export function reprintReceipt(saleUuid?: string): Promise<boolean> {
  return invoke<boolean>('print|reprint', saleUuid === undefined ? {} : { saleUuid });
}

/** A report of labelled figures: a title, centred lines, rows of label and value, plain lines. */
export interface PrintedReport {
  title: string;
  header: string[];
  rows: [string, string][];
  footer: string[];
}

export function printReport(report: PrintedReport): Promise<boolean> {
  return invoke<boolean>('print|report', { ...report });
}
