// The words of the shift report: its times, and what the counted cash came to.
import type { ShiftReport } from '../core/types';
import { formatSom } from './money';
import { tyiyn } from '../core/money';

const two = (n: number) => String(n).padStart(2, '0');

/** "17.12.2026 08:05" in the desk's own time zone; a text that is not a time is shown as it is. */
export function formatShiftTime(iso: string | null): string {
  if (iso === null) return '—';
  const t = new Date(iso);
  if (Number.isNaN(t.getTime())) return iso;
  return `${two(t.getDate())}.${two(t.getMonth() + 1)}.${t.getFullYear()} ${two(t.getHours())}:${two(t.getMinutes())}`;
}

/** The counted cash against the expected: a surplus, a shortage, or neither, as the amount shows. */
export function differenceText(difference: number): string {
  const cents = tyiyn(difference);
  if (cents > 0) return `Излишек: ${formatSom(difference)}`;
  if (cents < 0) return `Недостача: ${formatSom(-difference)}`;
  return 'Расхождений нет';
}

/** A closed shift's title: its number, counted per database. */
export function shiftTitle(id: number): string {
  return `Смена № ${id}`;
}

/**
 * The report's figures as label and value, as the overlay shows them and the printer prints them.
 * The totals are net: sales less refunds; the refunds paid back in cash and to cards show apart.
 */
export function reportRows(report: ShiftReport): [string, string][] {
  const rows: [string, string | number][] = [
    ['Открыта', formatShiftTime(report.openedAt)],
    ...(report.closedAt === null ? [] : [['Закрыта', formatShiftTime(report.closedAt)] as [string, string]]),
    ['Продаж', report.sales],
    ['Наличными', formatSom(report.cashTotal)],
    ['Картой', formatSom(report.cardTotal)],
    ['Возвраты наличными', formatSom(report.cashRefunds)],
    ['Возвраты картой', formatSom(report.cardRefunds)],
    ['Всего', formatSom(report.total)],
    ['Начальная сумма', formatSom(report.openingFloat)],
    ['Наличных должно быть', formatSom(report.expectedCash)],
    ['Ждут отправки', report.pending],
    ['Не отправлены (ошибка)', report.failed],
    ...(report.cashiers.length > 1
      ? report.cashiers.map((c): [string, string] => [
          `Кассир ${c.login ?? c.userId}`,
          `${c.sales} · ${formatSom(c.total)}`,
        ])
      : []),
    ...(report.countedCash === null ? [] : [['Пересчитано', formatSom(report.countedCash)] as [string, string]]),
    ...(report.id === null || report.firstReceipt === ''
      ? []
      : ([
          ['Первый чек', `№ ${report.firstReceipt.toUpperCase()}`],
          ['Последний чек', `№ ${report.lastReceipt.toUpperCase()}`],
        ] as [string, string][])),
  ];
  return rows.map(([label, value]) => [label, String(value)]);
}
