// Sign-in and sign-out, and the fields of the sign-in screen.
import { useRef, useState } from 'preact/hooks';

import { failureText } from '../core/errors';
import type { Session } from '../core/types';
import { rememberCashier } from '../host/hostCommands';
import { logEvent } from '../host/diagnostics';
import type { ApiError } from '../server/apiClient';
import { forgetValidatorsUnlessFor } from '../server/catalogueValidators';
import { SalesUploader } from '../server/salesUploader';
import { SessionStore } from '../server/sessionStore';
import { connected } from './connection';
import type { HeldSession } from './useHeldSession';
import type { ShownCatalogue } from './useShownCatalogue';
import type { SyncTicks } from './useSyncTicks';

export interface SignInFlow {
  loginInput: string;
  passwordInput: string;
  setLoginInput: (text: string) => void;
  setPasswordInput: (text: string) => void;
  signIn: () => Promise<void>;
  signOut: () => Promise<void>;
  /** The login the cashier signed in with on this screen; '' for a session restored at start. */
  login: () => string;
}

/** A back office's answer that was not 2xx, known by its fields (the client is not loaded here). */
function isAnswerFailure(e: unknown): e is ApiError {
  return e instanceof Error && 'status' in e && 'bodyLength' in e && typeof e.bodyLength === 'number';
}

/**
 * A failed sign-in as the log keeps it. A back office's refusal often echoes the request, password
 * and all, so only its status and length are kept; the JSON reader's error quotes the start of an
 * answer that is not JSON, so only its kind is. Anything else (no connection, an answer that lacks
 * a field) reads as on the page.
 */
function failureForLog(e: unknown): string {
  if (isAnswerFailure(e)) return `API error ${e.status} (an answer of ${e.bodyLength} characters)`;
  if (e instanceof SyntaxError) return 'SyntaxError: the answer is not JSON';
  return failureText(e);
}

export function useSignIn(
  held: HeldSession,
  catalogue: Pick<ShownCatalogue, 'showFetchedUnless'>,
  { cycle }: Pick<SyncTicks, 'cycle'>,
  showError: (text: string) => void,
): SignInFlow {
  const [loginInput, setLoginInput] = useState('');
  const [passwordInput, setPasswordInput] = useState('');
  // The login name of the cashier signed in on this screen, for the diagnostics log.
  const loginRef = useRef('');

  const signIn = async () => {
    showError('');
    let signed: Session;
    try {
      signed = await SessionStore.signIn(loginInput, passwordInput);
    } catch (e) {
      showError(failureText(e));
      logEvent('warn', `sign-in failed: ${loginInput}: ${failureForLog(e)}`);
      return;
    }
    loginRef.current = loginInput;
    logEvent('info', `sign-in: ${loginInput}`);
    held.adopt(signed);
    // The login beside the cashier's id, for the shift report's totals per cashier.
    rememberCashier(signed.userId, loginInput).catch((e: unknown) => console.warn(failureText(e)));
    const generation = cycle.generation();
    const stale = () => cycle.generation() !== generation;
    // Another point's catalogue will replace the cache: what described the old one goes.
    await forgetValidatorsUnlessFor(signed.pointId);
    if (!connected()) return;
    try {
      await SalesUploader.loadCatalogue(signed, catalogue.showFetchedUnless(stale), { stale, hold: () => {} });
    } catch (e) {
      if (!stale()) showError(failureText(e));
    }
  };

  const signOut = async () => {
    try {
      await SessionStore.signOut();
    } catch {
      return; // still signed in; nothing is shown
    }
    cycle.end();
    logEvent('info', loginRef.current === '' ? 'sign-out' : `sign-out: ${loginRef.current}`);
    loginRef.current = '';
    held.adopt(null);
  };

  return { loginInput, passwordInput, setLoginInput, setPasswordInput, signIn, signOut, login: () => loginRef.current };
}
