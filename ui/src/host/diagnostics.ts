// The page's events in the host's diagnostics log (kassa.log): sign-in and sign-out by login
// name, each upload attempt, every sync failure. Only those fields are passed; a failure to log
// is never a failure of what was being logged.
import { invoke } from './bridge';
import { failureText } from '../core/errors';

export type LogLevel = 'info' | 'warn' | 'error';

export function logEvent(level: LogLevel, message: string): void {
  invoke<null>('log|write', { level, message }).catch(() => {});
}

/** Logs one upload attempt of a sale (1-based) by what `posting` came to, and passes it on. */
export async function loggedAttempt<T>(saleUuid: string, attempt: number, posting: Promise<T>): Promise<T> {
  try {
    const answer = await posting;
    const status = typeof answer === 'object' && answer !== null && 'status' in answer ? answer.status : 'sent';
    logEvent('info', `upload ${saleUuid} attempt ${attempt + 1}: ${String(status)}`);
    return answer;
  } catch (e) {
    logEvent('warn', `upload ${saleUuid} attempt ${attempt + 1}: ${failureText(e)}`);
    throw e;
  }
}
