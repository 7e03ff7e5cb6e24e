// The receipts parked at the sales point, laid over the receipt while the cashier chooses one
// (F7). Worked from the keyboard only; the chosen row carries the class `selected`.
import { useLayoutEffect, useRef } from 'preact/hooks';

import type { ParkedSummary } from '../core/types';
import { formatSom } from './money';

export interface ParkedListView {
  receipts: ParkedSummary[];
  /** The row Enter takes back. */
  chosen: number;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** "14:05" for a time of today, "16.12 14:05" for an earlier day (local time). */
export function parkedTime(iso: string, now: Date): string {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return '';
  const time = `${pad(at.getHours())}:${pad(at.getMinutes())}`;
  return at.toDateString() === now.toDateString() ? time : `${pad(at.getDate())}.${pad(at.getMonth() + 1)} ${time}`;
}

/** Keeps the element of class `selected` inside `box` in view. */
export function useSelectedInView(box: { current: HTMLElement | null }, selected: unknown) {
  useLayoutEffect(() => {
    box.current?.querySelector<HTMLElement>('.selected')?.scrollIntoView?.({ block: 'nearest' });
  }, [box, selected]);
}

export function ParkedList({ receipts, chosen }: ParkedListView) {
  const box = useRef<HTMLDivElement>(null);
  useSelectedInView(box, chosen);
  const now = new Date();
  return (
    <div class="parked-list" ref={box}>
      <h2>Отложенные чеки</h2>
      {receipts.map((receipt, i) => (
        <div key={receipt.id} class={i === chosen ? 'parked-receipt selected' : 'parked-receipt'}>
          <span>{parkedTime(receipt.parkedAt, now)}</span>
          <span>{receipt.lineCount} поз.</span>
          <span>{formatSom(receipt.total)}</span>
        </div>
      ))}
    </div>
  );
}
