// The receipt at the counter: its lines, the line the cashier selected, and the line changed last,
// with the rules of every change as one pure reducer.
//
// The current line, the one that + , - and Delete change, is the selected one; with no selection
// it is the line changed last, and when that has gone, the last line of the receipt.
//
// What the cash received came to (the change, or what is missing) belongs to the receipt as it
// was paid or tried: any change to the receipt ends it, whatever made the change.
import type { CartLine, Product, Tender } from '../core/types';
import { addUnits, addWeighed, changeQty, isWeighed, lineKey } from './cart';

export interface Receipt {
  lines: CartLine[];
  /** The key of the selected line (`lineKey`); null: nothing selected. */
  selected: string | null;
  /** The key of the line added to or changed last. */
  lastChanged: string | null;
  /** The cash received for this receipt and its change or shortfall, until the receipt changes. */
  tender: Tender | null;
}

export type ReceiptAction =
  | { type: 'add'; product: Product; qty: number }
  /** A weighing of a product, in thousandths of its unit: a line of its own. */
  | { type: 'weighed'; product: Product; thousandths: number }
  /** One more (+1) or one less (-1) of the current line; a weighing stays as it is. */
  | { type: 'step'; delta: 1 | -1 }
  /** Removes the current line. */
  | { type: 'remove' }
  /** Moves the selection up (-1) or down (+1); the first move selects the current line. */
  | { type: 'select'; step: 1 | -1 }
  | { type: 'unselect' }
  /** A new receipt: these lines, nothing selected; `tender` tells of the one just paid. */
  | { type: 'replace'; lines: CartLine[]; tender?: Tender }
  /** The cash received against this receipt, which it does not cover. */
  | { type: 'tender'; tender: Tender };

/** What the keys do to a receipt: everything but adding, replacing it and tendering. */
export type ReceiptEdit = Exclude<ReceiptAction, { type: 'add' | 'weighed' | 'replace' | 'tender' }>;

export const emptyReceipt: Receipt = { lines: [], selected: null, lastChanged: null, tender: null };

export function currentLine(receipt: Receipt): string | null {
  const { lines, selected, lastChanged } = receipt;
  if (selected !== null) return selected;
  if (lastChanged !== null && lines.some((line) => lineKey(line) === lastChanged)) return lastChanged;
  const last = lines.at(-1);
  return last === undefined ? null : lineKey(last);
}

// After `gone` left the receipt: the selection stays on its place (the next line, or the one
// before when it was the last), or ends with the receipt's last line.
function selectionAfter(receipt: Receipt, gone: string, lines: CartLine[]): string | null {
  if (receipt.selected !== gone) return receipt.selected;
  if (lines.some((line) => lineKey(line) === gone)) return gone;
  const at = receipt.lines.findIndex((line) => lineKey(line) === gone);
  const next = lines[at] ?? lines.at(-1);
  return next === undefined ? null : lineKey(next);
}

export function receiptReducer(receipt: Receipt, action: ReceiptAction): Receipt {
  const next = nextReceipt(receipt, action);
  // The tender told of the receipt as it was: a receipt whose lines changed has none.
  return next.lines !== receipt.lines && next.tender === receipt.tender && next.tender !== null
    ? { ...next, tender: null }
    : next;
}

function nextReceipt(receipt: Receipt, action: ReceiptAction): Receipt {
  switch (action.type) {
    case 'add':
      return { ...receipt, lines: addUnits(receipt.lines, action.product, action.qty), lastChanged: action.product.id };
    case 'weighed': {
      const lines = addWeighed(receipt.lines, action.product, action.thousandths);
      return { ...receipt, lines, lastChanged: lineKey(lines[lines.length - 1]) };
    }
    case 'step':
    case 'remove': {
      const target = currentLine(receipt);
      if (target === null) return receipt;
      // + and - leave a weighing as it was weighed: a new weighing is a new line.
      const weighed = receipt.lines.some((line) => lineKey(line) === target && isWeighed(line));
      if (action.type === 'step' && weighed) return receipt;
      const lines =
        action.type === 'step'
          ? changeQty(receipt.lines, target, action.delta)
          : receipt.lines.filter((line) => lineKey(line) !== target);
      return { ...receipt, lines, selected: selectionAfter(receipt, target, lines), lastChanged: target };
    }
    case 'select': {
      const { lines } = receipt;
      const from = receipt.selected;
      if (from === null) return { ...receipt, selected: currentLine(receipt) };
      const at = lines.findIndex((line) => lineKey(line) === from) + action.step;
      const to = lines[Math.min(Math.max(at, 0), lines.length - 1)];
      return { ...receipt, selected: lineKey(to) };
    }
    case 'unselect':
      return receipt.selected === null ? receipt : { ...receipt, selected: null };
    case 'replace':
      return { lines: action.lines, selected: null, lastChanged: null, tender: action.tender ?? null };
    case 'tender':
      return { ...receipt, tender: action.tender };
  }
}
