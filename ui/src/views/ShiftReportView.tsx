// The shift report, laid over the sales screen while it is open (F2; Escape closes it). It covers
// the whole screen, so that a click lands on the cover rather than on the sale under it.
import type { ShiftReport } from '../core/types';
import { takesFloat, type ShiftReportState } from '../core/shiftReport';
import { differenceText, reportRows, shiftTitle } from './shiftText';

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
      {reportRows(report).map(([label, value]) => (
        <Row key={label} label={label} value={value} />
      ))}
    </>
  );
}

export function ShiftReportView({ state }: { state: ShiftReportState }) {
  const { report, typed, notice } = state;
  const float = takesFloat(report);
  return (
    <div class="shift-report-cover">
      <div class="shift-report">
        <h2>{report.id === null ? 'Текущая смена' : shiftTitle(report.id)}</h2>
        <Figures report={report} />
        {report.difference !== null && (
          <div class={report.difference < 0 ? 'difference short' : 'difference'}>
            {differenceText(report.difference)}
          </div>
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
    </div>
  );
}
