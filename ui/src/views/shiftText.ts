// The words of the shift report: its times, and what the counted cash came to.
import { formatSom } from './money';

const two = (n: number) => String(n).padStart(2, '0');

/** "17.12.2026 08:05" in the desk's own time zone; a text that is not a time is shown as it is. */
export function formatShiftTime(iso: string | null): string {
  if (iso === null) return '—';
  const t = new Date(iso);
  if (Number.isNaN(t.getTime())) return iso;
  return `${two(t.getDate())}.${two(t.getMonth() + 1)}.${t.getFullYear()} ${two(t.getHours())}:${two(t.getMinutes())}`;
}

/** The counted cash against the expected: a surplus, a shortage, or neither. */
export function differenceText(difference: number): string {
  const cents = Math.round(difference * 100);
  if (cents > 0) return `Излишек: ${formatSom(difference)}`;
  if (cents < 0) return `Недостача: ${formatSom(-difference)}`;
  return 'Расхождений нет';
}
