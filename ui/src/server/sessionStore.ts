// Who is signed in and which installation this is, kept in the store file ".secure.dat":
// "auth.session" holds the session in protected form (never the record's plain text) and
// "device.id" the installation's identifier. Store and protection failures reach callers as
// the facility's message, unchanged.
import { ApiClient, answerStatus, invalidAnswerText } from './apiClient';
import { failureText } from '../core/errors';
import { invoke } from '../host/bridge';
import type { JsonObject, JsonValue, Session } from '../core/types';
import { uuidV4 } from '../core/uuid';

const storePath = '.secure.dat';
const sessionKey = 'auth.session';
const deviceKey = 'device.id';

export const sessionExpiredText = 'Сессия истекла, войдите снова';

// One opening per run, shared by every caller, including those that arrive while the first
// opening is still under way. A failed opening is forgotten so that a later call tries again.
let opening: Promise<number> | undefined;

function openStore(): Promise<number> {
  if (!opening) {
    const attempt = invoke<number>('store|load', { path: storePath });
    opening = attempt;
    attempt.catch(() => {
      if (opening === attempt) opening = undefined;
    });
  }
  return opening;
}

async function getEntry(key: string): Promise<JsonValue> {
  const rid = await openStore();
  const [value, exists] = await invoke<[JsonValue, boolean]>('store|get', { rid, key });
  return exists ? value : null;
}

function isObject(v: JsonValue): v is JsonObject {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// The record as it crosses the bridge: keys without a value are left out.
function sessionJson(session: Session): JsonObject {
  const out: JsonObject = {};
  for (const [k, v] of Object.entries(session)) if (v !== undefined) out[k] = v;
  return out;
}

export async function loadSession(): Promise<Session | null> {
  const stored = await getEntry(sessionKey);
  // A plain object is still accepted as the session.
  if (isObject(stored)) return stored as unknown as Session;
  if (typeof stored !== 'string') return null;
  // A protected value that cannot be opened (altered, another user or machine) is no session.
  const opened = await invoke('protect|open', { data: stored });
  return isObject(opened) ? (opened as unknown as Session) : null;
}

export async function saveSession(session: Session): Promise<void> {
  const rid = await openStore();
  const sealed = await invoke<string>('protect|seal', { value: sessionJson(session) });
  await invoke('store|set', { rid, key: sessionKey, value: sealed });
  await invoke('store|save', { rid });
}

export async function clearSession(): Promise<void> {
  const rid = await openStore();
  await invoke('store|delete', { rid, key: sessionKey });
  await invoke('store|save', { rid });
}

export async function getDeviceId(): Promise<string> {
  const rid = await openStore();
  const current = await getEntry(deviceKey);
  if (typeof current === 'string' && current !== '') return current;
  const id = 'dev-' + uuidV4();
  await invoke('store|set', { rid, key: deviceKey, value: id });
  await invoke('store|save', { rid });
  return id;
}

export async function signIn(login: string, password: string): Promise<Session> {
  const session = await ApiClient.login(login, password);
  await saveSession(session);
  return session;
}

export function signOut(): Promise<void> {
  return clearSession();
}

// The answers to a refresh that mean the refresh token will never work again.
const refusals = new Set([400, 401, 403]);

/** The run that asked for a refresh has ended (a sign-out): its tokens must not be stored. */
export const staleRunText = 'Синхронизация остановлена: смена сессии';

// Trades the refresh token for a new pair. Only the two tokens change; every other key is
// carried over, and a token the answer lacks is left out.
// - A definitive refusal (400, 401, 403) removes the stored session and reads as an expired
//   session (unless removing it fails too).
// - Any other failure (no connection, a reset, a 5xx, an answer that is not a token pair) keeps
//   the stored session and fails with its own text.
// - Once the server has answered with new tokens, the old refresh token is spent: the new session
//   is stored at once and returned even when storing it fails (with a console warning), so that
//   its holder refreshes with the new token and the next save puts it right.
// - `stale` tells that the run asking has ended; then the answer is neither stored nor returned.
//   `signal`, aborted as that run ends, cancels the request itself.
export async function refreshSession(
  session: Session,
  stale: () => boolean = () => false,
  signal?: AbortSignal,
): Promise<Session> {
  let answer: JsonValue;
  try {
    answer = await ApiClient.refreshTokens(session.refreshToken, signal);
  } catch (e) {
    const status = answerStatus(e);
    if (status !== undefined && refusals.has(status)) {
      await clearSession();
      throw new Error(sessionExpiredText, { cause: e });
    }
    throw e;
  }
  if (stale()) throw new Error(staleRunText);
  if (!isObject(answer)) throw new Error(`${invalidAnswerText} обновление сессии: не объект`);
  const next = { ...session, accessToken: answer.accessToken, refreshToken: answer.refreshToken } as Session;
  for (const k of ['accessToken', 'refreshToken'] as const) if (typeof next[k] !== 'string') delete next[k];
  try {
    await saveSession(next);
  } catch (e) {
    console.warn(sessionSaveWarning, failureText(e));
  }
  return next;
}

export const sessionSaveWarning = 'Не удалось сохранить обновлённую сессию:';

export const SessionStore = {
  loadSession,
  saveSession,
  clearSession,
  getDeviceId,
  signIn,
  signOut,
  refreshSession,
};
