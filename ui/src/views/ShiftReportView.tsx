// The shift report, laid over the sales screen while it is open (F2; Escape closes it).
import type { ShiftReport } from '../core/types';
import { takesFloat, type ShiftReportState } from '../core/shiftReport';
import { differenceText, formatShiftTime } from './shiftText';
import { formatSom } from './money';

function Row({ label, value }: { label: string; value: string | number }) {
  return (
    <div class="row">
      <span>{label}</span>
      <span>{value}</span>
    </div>
  );
}

function Figures({ report }: { report: ShiftReport }) {
  return (
    <>
      <Row label="Открыта" value={formatShiftTime(report.openedAt)} />
      {report.closedAt !== null && <Row label="Закрыта" value={formatShiftTime(report.closedAt)} />}
      <Row label="Продаж" value={report.sales} />
      <Row label="Наличными" value={formatSom(report.cashTotal)} />
      <Row label="Картой" value={formatSom(report.cardTotal)} />
      <Row label="Всего" value={formatSom(report.total)} />
      <Row label="Начальная сумма" value={formatSom(report.openingFloat)} />
      <Row label="Наличных должно быть" value={formatSom(report.expectedCash)} />
      <Row label="Ждут отправки" value={report.pending} />
      <Row label="Не отправлены (ошибка)" value={report.failed} />
      {report.cashiers.length > 1 &&
        report.cashiers.map((c) => (
          <Row key={c.userId} label={`Кассир ${c.login ?? c.userId}`} value={`${c.sales} · ${formatSom(c.total)}`} />
        ))}
    </>
  );
}

export function ShiftReportView({ state }: { state: ShiftReportState }) {
  const { report, typed, notice } = state;
  const float = takesFloat(report);
  return (
    <div class="shift-report">
      <h2>{report.id === null ? 'Текущая смена' : `Смена №${report.id}`}</h2>
      <Figures report={report} />
      {report.countedCash !== null && <Row label="Пересчитано" value={formatSom(report.countedCash)} />}
      {report.difference !== null && (
        <div class={report.difference < 0 ? 'difference short' : 'difference'}>{differenceText(report.difference)}</div>
      )}
      {report.id === null && (
        <div class="count">
          {float ? 'Начальная сумма' : 'Наличные в кассе'}: <span class="typed">{typed}</span>
          <span class="hint">{float ? 'Enter — сохранить' : 'Enter — закрыть смену'}</span>
        </div>
      )}
      {notice !== '' && <div class="error">{notice}</div>}
      <div class="hint">
        {report.previousId !== null && '← прошлая смена · '}
        {report.id !== null && '→ следующая · '}
        Esc — закрыть отчёт
      </div>
    </div>
  );
}
