// Printing beside the sale: the slip after each payment, F4's copy of the last one, and a notice
// for a few seconds when one was not printed. Printing never holds anything up: nothing waits
// for it, and its failure touches neither the sale nor the error banner (the host logs it).
import { useEffect, useRef, useState } from 'preact/hooks';

import { failureText } from '../core/errors';
import { printReceipt, printReport, reprintReceipt, type PrintedReport } from '../host/printer';

/** How long the notice of a slip not printed stays up. */
export const printNoticeMs = 5000;

export function notPrintedText(reason: string): string {
  return `Чек не напечатан: ${reason}`;
}

export interface Printing {
  /** The notice of the last failure while it shows, else null. */
  notice: string | null;
  /** The slip of a sale once it is stored. */
  printSale: (saleUuid: string) => void;
  reprint: () => void;
  /** The sale `saleUuid`'s slip again, marked as a copy; never opens the drawer. */
  reprintOf: (saleUuid: string) => void;
  printReport: (report: PrintedReport) => void;
}

export function usePrinting(): Printing {
  const [notice, setNotice] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const watch = (printing: Promise<boolean>) => {
    printing.catch((e: unknown) => {
      clearTimeout(timer.current);
      setNotice(notPrintedText(failureText(e)));
      timer.current = setTimeout(() => setNotice(null), printNoticeMs);
    });
  };

  return {
    notice,
    printSale: (saleUuid) => watch(printReceipt(saleUuid)),
    reprint: () => watch(reprintReceipt()),
    reprintOf: (saleUuid) => watch(reprintReceipt(saleUuid)),
    printReport: (report) => watch(printReport(report)),
  };
}
