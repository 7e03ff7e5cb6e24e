// The shift's receipts (F3) and the refund against one of them, laid over the sales screen while
// open. A backdrop over the whole window takes the pointer: only the keys work them.
import { useRef } from 'preact/hooks';

import type { RefundableLine } from '../core/types';
import {
  fromThousandths,
  refundAmount,
  shortNumber,
  shownReceipts,
  soldByWeight,
  statusText,
  type JournalState,
  type RefundState,
} from '../journal/journal';
import { amountSom, formatMoney } from './money';
import { parkedTime, useSelectedInView } from './ParkedList';
import { shiftTitle } from './shiftText';

const methodText: Record<string, string> = { cash: 'наличные', card: 'карта' };

/** A quantity: whole units as they are, a weight with up to three decimals. */
export function quantityText(qty: number): string {
  return String(Math.round(qty * 1000) / 1000);
}

function RefundLineRow({ line, qty, chosen }: { line: RefundableLine; qty: number; chosen: boolean }) {
  return (
    <div class={chosen ? 'refund-line selected' : 'refund-line'}>
      <span class="name">{line.name}</span>
      <span class="sold">продано {quantityText(line.qty)}</span>
      <span class="left">можно вернуть {quantityText(line.left)}</span>
      <span class="qty">
        {quantityText(fromThousandths(qty))}
        {soldByWeight(line.qty) ? ' (вес)' : ''}
      </span>
    </div>
  );
}

export function RefundView({ refund }: { refund: RefundState }) {
  const box = useRef<HTMLDivElement>(null);
  useSelectedInView(box, refund.chosen);
  return (
    <div class="journal refund">
      <h2>Возврат по чеку № {shortNumber(refund.sale.saleUuid)}</h2>
      <div class="refund-lines" ref={box}>
        {refund.sale.lines.map((line, i) => (
          <RefundLineRow key={i} line={line} qty={refund.quantities[i] ?? 0} chosen={i === refund.chosen} />
        ))}
      </div>
      <div class="refund-total">К возврату: {amountSom(refundAmount(refund))}</div>
      {refund.notice !== '' && <div class="error">{refund.notice}</div>}
      <div class="hint">+ − количество · Enter — оформить возврат · Esc — к чекам</div>
    </div>
  );
}

export function JournalView({ state }: { state: JournalState }) {
  const box = useRef<HTMLDivElement>(null);
  useSelectedInView(box, state.chosen);
  const receipts = shownReceipts(state);
  const now = new Date();
  const { journal } = state;
  return (
    <div class="journal-backdrop">
      {state.refund !== null ? (
        <RefundView refund={state.refund} />
      ) : (
        <div class="journal">
          <h2>Чеки смены</h2>
          <div class="journal-shift">{journal.shift === null ? 'Текущая смена' : shiftTitle(journal.shift)}</div>
          {state.filter !== '' && <div class="journal-filter">№ {state.filter}</div>}
          <div class="journal-receipts" ref={box}>
            {receipts.map((r, i) => (
              <div
                key={r.saleUuid}
                class={`journal-receipt${r.refundOf !== null ? ' refunded' : ''}${i === state.chosen ? ' selected' : ''}`}
              >
                <span>{parkedTime(r.timestamp, now)}</span>
                <span class="number">{shortNumber(r.saleUuid)}</span>
                <span>{r.refundOf !== null ? `возврат по № ${shortNumber(r.refundOf)}` : ''}</span>
                <span>{r.lines} поз.</span>
                <span>{formatMoney(r.total)}</span>
                <span>{methodText[r.paymentMethod] ?? r.paymentMethod}</span>
                <span class={`status ${r.status}`}>{statusText(r.status)}</span>
              </div>
            ))}
            {receipts.length === 0 && <div class="muted">Чеков нет</div>}
          </div>
          {state.notice !== '' && <div class="journal-notice">{state.notice}</div>}
          <div class="hint">
            {journal.previousId !== null && '← прошлая смена · '}
            {journal.shift !== null && '→ следующая · '}
            F4 — копия · Enter — возврат · Esc — закрыть
          </div>
        </div>
      )}
    </div>
  );
}
