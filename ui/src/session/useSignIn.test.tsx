import { act, cleanup, renderHook } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { Session } from '../core/types';
import type { FetchedShow } from '../server/salesUploader';
import { createSyncCycle } from '../server/syncCycle';
import { jsonAnswer, jsonTextAnswer, transportFailure, type FakeAnswer } from '../testing/fakeHost';
import { loadServerLink } from '../testing/loadModules';
import type { HeldSession } from './useHeldSession';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const base = 'https://api.test.local/api/pos';
const kept = { pointId: 'pt-001', etag: 'W/"v1"', lastModified: 'Thu, 17 Dec 2026 01:00:00 GMT' };

function sessionAt(pointId: string): Session {
  return {
    accessToken: 'at-1',
    refreshToken: 'rt-1',
    userId: 'usr-0002',
    pointId,
    pointName: 'Точка',
    companyName: 'Зелвора',
  };
}

// A page whose cache holds pt-001's catalogue with the validators of its answer; the cashier signs
// in at `pointId`, and the sign-in's own catalogue request fails (the back office is busy), so
// nothing but the sign-in itself can change the validators.
async function signInAt(pointId: string) {
  const link = await loadServerLink();
  const { host } = link;
  vi.spyOn(console, 'warn').mockImplementation(() => {}); // the fake host keeps no cashiers' names
  host.validators = { ...kept };
  host.server = (req) =>
    req.url === `${base}/auth/login` ? jsonAnswer(200, sessionAt(pointId)) : { status: 503, body: '' };
  const { useSignIn } = await import('./useSignIn');
  const held: HeldSession = { session: null, ref: { current: null }, adopt: vi.fn() };
  const cycle = createSyncCycle(() => Promise.resolve());
  const { result } = renderHook(() => useSignIn(held, { showFetchedUnless: () => nowhere }, { cycle }, () => {}));
  act(() => {
    result.current.setLoginInput('kassir2');
    result.current.setPasswordInput('pw');
  });
  await act(() => result.current.signIn());
  expect(held.adopt).toHaveBeenCalledWith(sessionAt(pointId));
  return link;
}

// Where these tests' catalogues are shown: nowhere.
const nowhere: FetchedShow = { version: () => null, update: () => false, whole: () => false };

describe('sign-in and the catalogue validators', () => {
  it.each([
    ['another point forgets them, in the page and with the cache', 'pt-002', null, []],
    [
      'the same point keeps them',
      'pt-001',
      kept,
      [
        ['if-none-match', kept.etag],
        ['if-modified-since', kept.lastModified],
      ],
    ],
  ])('a sign-in at %s', async (_, pointId, stored, asked) => {
    const { host, uploader } = await signInAt(pointId);
    expect(host.validators).toEqual(stored);
    // The next request for pt-001's catalogue (a later sign-in there) asks with what is left.
    host.server = () => ({ status: 503, body: '' });
    await expect(uploader.loadCatalogue(sessionAt('pt-001'), nowhere)).rejects.toThrow('API error 503');
    const last = host.requests.at(-1);
    expect(last?.url).toBe(`${base}/products?point_id=pt-001`);
    expect(last?.headers.filter(([name]) => name.startsWith('if-'))).toEqual(asked);
  });
});

describe('a failed sign-in in the log', () => {
  const password = 'Секрет 42';
  // A back office that echoes the request in its refusal.
  const echo = JSON.stringify({ error: 'invalid credentials', request: { login: 'kassir2', password } });

  it.each([
    [
      'a refusal keeps its status and length, not its words',
      () => jsonTextAnswer(401, echo),
      `API error 401 (an answer of ${echo.length} characters)`,
      `Error: API error 401: ${echo}`,
    ],
    [
      'an answer that is not JSON is not quoted',
      () => jsonTextAnswer(200, `password=${password}`),
      'SyntaxError: the answer is not JSON',
      'SyntaxError: ',
    ],
    [
      'a failure to connect keeps its text',
      () => {
        throw transportFailure(`${base}/auth/login`);
      },
      `error sending request for url (${base}/auth/login)`,
      `error sending request for url (${base}/auth/login)`,
    ],
  ])('%s', async (_, answer: () => FakeAnswer, logged, shown) => {
    const { host } = await loadServerLink();
    host.server = answer;
    const { useSignIn } = await import('./useSignIn');
    const held: HeldSession = { session: null, ref: { current: null }, adopt: vi.fn() };
    const errors: string[] = [];
    const cycle = createSyncCycle(() => Promise.resolve());
    const { result } = renderHook(() =>
      useSignIn(held, { showFetchedUnless: () => nowhere }, { cycle }, (text) => errors.push(text)),
    );
    act(() => {
      result.current.setLoginInput('kassir2');
      result.current.setPasswordInput(password);
    });
    await act(() => result.current.signIn());
    expect(held.adopt).not.toHaveBeenCalled();
    expect(host.callsOf('log|write')).toEqual([{ level: 'warn', message: `sign-in failed: kassir2: ${logged}` }]);
    // The page still shows the whole failure, as before.
    expect(errors.at(-1)).toContain(shown);
  });
});
