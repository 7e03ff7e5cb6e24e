// Whether the machine is online, as the browser tells it.
import type { NetworkStatus } from '../core/types';

export function connected(): boolean {
  return navigator.onLine;
}

export function statusByConnection(): NetworkStatus {
  return connected() ? 'online' : 'offline';
}

/** The prefix of a sync failure on the console. */
export const syncWarning = 'Ошибка синхронизации:';
