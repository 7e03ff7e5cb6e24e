import { describe, expect, it, vi } from 'vitest';

import { failureText } from '../core/errors';
import { loadServerLink } from '../testing/loadModules';
import { FakeHost, jsonAnswer } from '../testing/fakeHost';
import type { Session } from '../core/types';

const session: Session = {
  accessToken: 'access-secret-1',
  refreshToken: 'refresh-secret-1',
  userId: 'usr-0001',
  pointId: 'pt-001',
  pointName: 'Точка №1',
  companyName: 'Зелвора',
  companyLogoUrl: 'data:image/png;base64,AA==',
  shift: { no: 7 },
};

describe('opening the store', () => {
  it('shares one load of .secure.dat between callers, even while it is in flight', async () => {
    const { host, session: store } = await loadServerLink();
    const release = host.hold('store|load');
    const pending = Promise.all([store.loadSession(), store.getDeviceId(), store.clearSession()]);
    await Promise.resolve();
    release();
    await pending;
    await store.loadSession();
    expect(host.callsOf('store|load')).toEqual([{ path: '.secure.dat' }]);
  });

  it('tries again after a failed opening', async () => {
    const { host, session: store } = await loadServerLink();
    host.failNext('store|load', 'Permission denied (os error 13)');
    await expect(store.loadSession()).rejects.toBe('Permission denied (os error 13)');
    await expect(store.loadSession()).resolves.toBeNull();
    expect(host.callsOf('store|load')).toHaveLength(2);
  });
});

describe('session at rest', () => {
  it('is stored only in protected form and reads back whole', async () => {
    const { host, session: store } = await loadServerLink();
    await store.saveSession(session);
    const stored = host.stores.get('.secure.dat')?.get('auth.session');
    expect(typeof stored).toBe('string');
    const file = host.savedFiles.get('.secure.dat') ?? '';
    expect(file).not.toContain('access-secret-1');
    expect(file).not.toContain('refresh-secret-1');
    expect(FakeHost.open(stored)).toEqual(session);
    await expect(store.loadSession()).resolves.toEqual(session);
  });

  it.each([
    ['absent', undefined, null],
    ['null', null, null],
    ['a plain object', session, session],
    ['an altered protected value', FakeHost.seal(session as never).replace(/.$/, 'x'), null],
    ['an unprotected string', 'not sealed', null],
  ])('reads a stored value that is %s', async (_, value, expected) => {
    const { host, session: store } = await loadServerLink();
    host.seedStore('.secure.dat', value === undefined ? {} : { 'auth.session': value as never });
    await expect(store.loadSession()).resolves.toEqual(expected);
  });

  it('signOut removes the session and keeps the device id', async () => {
    const { host, session: store } = await loadServerLink();
    host.seedStore('.secure.dat', { 'device.id': 'dev-kept' });
    await store.saveSession(session);
    await store.signOut();
    expect([...(host.stores.get('.secure.dat')?.keys() ?? [])]).toEqual(['device.id']);
    expect(JSON.parse(host.savedFiles.get('.secure.dat') ?? '')).toEqual({ 'device.id': 'dev-kept' });
    expect(host.requests).toHaveLength(0);
  });

  it.each(['store|set', 'store|save', 'protect|seal'])('saveSession passes on a failed %s unchanged', async (op) => {
    const { host, session: store } = await loadServerLink();
    host.failNext(op, 'No space left on device (os error 28)');
    await expect(store.saveSession(session)).rejects.toBe('No space left on device (os error 28)');
  });
});

describe('device id', () => {
  it('is made once, saved, and kept', async () => {
    const { host, session: store } = await loadServerLink();
    const id = await store.getDeviceId();
    expect(id).toMatch(/^dev-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(id).toHaveLength(40);
    expect(JSON.parse(host.savedFiles.get('.secure.dat') ?? '')).toEqual({ 'device.id': id });
    await expect(store.getDeviceId()).resolves.toBe(id);
    expect(host.callsOf('store|set')).toHaveLength(1);
  });

  it.each([
    ['an empty string', ''],
    ['null', null],
  ])('replaces a stored id that is %s', async (_, stored) => {
    const { host, session: store } = await loadServerLink();
    host.seedStore('.secure.dat', { 'device.id': stored });
    const id = await store.getDeviceId();
    expect(id).toMatch(/^dev-/);
    expect(host.stores.get('.secure.dat')?.get('device.id')).toBe(id);
  });
});

describe('signIn', () => {
  it('saves the answer as it came and returns it', async () => {
    const { host, session: store } = await loadServerLink();
    host.server = () => jsonAnswer(200, session);
    await expect(store.signIn('kassir', 'pw')).resolves.toEqual(session);
    await expect(store.loadSession()).resolves.toEqual(session);
  });

  it('does not return a session whose save failed', async () => {
    const { host, session: store } = await loadServerLink();
    host.server = () => jsonAnswer(200, session);
    host.failNext('store|save', 'Read-only file system (os error 30)');
    await expect(store.signIn('kassir', 'pw')).rejects.toBe('Read-only file system (os error 30)');
  });

  it('passes on a refused login and stores nothing', async () => {
    const { host, session: store } = await loadServerLink();
    host.server = () => jsonAnswer(401, { error: 'invalid_credentials' });
    await expect(store.signIn('kassir', 'bad')).rejects.toThrow('API error 401: {"error":"invalid_credentials"}');
    expect(host.callsOf('store|set')).toHaveLength(0);
  });
});

describe('refreshSession', () => {
  it('replaces only the two tokens and keeps every other key', async () => {
    const { host, session: store } = await loadServerLink();
    host.server = () => jsonAnswer(200, { accessToken: 'a2', refreshToken: 'r2', pointName: 'changed', extra: 1 });
    const before = structuredClone(session);
    const next = await store.refreshSession(session);
    expect(next).toEqual({ ...session, accessToken: 'a2', refreshToken: 'r2' });
    expect(session).toEqual(before);
    expect(host.requests[0].bodyText).toBe('{"refreshToken":"refresh-secret-1"}');
    await expect(store.loadSession()).resolves.toEqual(next);
  });

  it('drops a refresh token the answer lacks, so the next refresh sends an empty object', async () => {
    const { host, session: store } = await loadServerLink();
    host.server = () => jsonAnswer(200, { accessToken: 'a2' });
    const next = await store.refreshSession(session);
    expect('refreshToken' in next).toBe(false);
    expect(await store.loadSession()).not.toHaveProperty('refreshToken');
    host.server = () => jsonAnswer(401, {});
    await expect(store.refreshSession(next)).rejects.toThrow();
    expect(host.requests[1].bodyText).toBe('{}');
  });

  it.each([400, 401, 403])('after a %i answer removes the stored session and reads as expired', async (status) => {
    const { host, session: store } = await loadServerLink();
    await store.saveSession(session);
    host.server = () => jsonAnswer(status, 'refused');
    const failure: unknown = await store.refreshSession(session).catch((e: unknown) => e);
    expect(String(failure)).toBe('Error: Сессия истекла, войдите снова');
    await expect(store.loadSession()).resolves.toBeNull();
  });

  it.each([
    ['a 503 answer', () => jsonAnswer(503, 'down'), 'Error: API error 503: down'],
    ['a 502 answer', () => ({ status: 502, body: 'bad gateway' }), 'Error: API error 502: bad gateway'],
    ['a 500 answer', () => ({ status: 500, body: '' }), 'Error: API error 500: '],
    ['a 408 answer', () => ({ status: 408, body: '' }), 'Error: API error 408: '],
    [
      'a transport failure',
      () => Promise.reject('error sending request for url (x)'),
      'error sending request for url (x)',
    ],
    [
      'a null answer',
      () => ({ status: 200, body: 'null' }),
      'Error: Неверный ответ сервера: обновление сессии: не объект',
    ],
    ['a non-JSON answer', () => ({ status: 200, body: '' }), 'SyntaxError: Unexpected end of JSON input'],
  ] as const)('after %s keeps the stored session and fails with its own text', async (_, answer, text) => {
    const { host, session: store } = await loadServerLink();
    await store.saveSession(session);
    host.server = answer as never;
    const failure: unknown = await store.refreshSession(session).catch((e: unknown) => e);
    expect(failureText(failure)).toBe(text);
    await expect(store.loadSession()).resolves.toEqual(session);
    expect(host.callsOf('store|delete')).toHaveLength(0);
  });

  it('returns the new tokens when they cannot be stored, so that they are not lost', async () => {
    const { host, session: store } = await loadServerLink();
    await store.saveSession(session);
    host.server = () => jsonAnswer(200, { accessToken: 'a', refreshToken: 'r' });
    host.failNext('protect|seal', 'sealing failed');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(store.refreshSession(session)).resolves.toEqual({ ...session, accessToken: 'a', refreshToken: 'r' });
    expect(warn).toHaveBeenCalledWith('Не удалось сохранить обновлённую сессию:', 'sealing failed');
    warn.mockRestore();
  });

  it('neither stores nor returns the answer when the run asking has ended', async () => {
    const { host, session: store } = await loadServerLink();
    await store.saveSession(session);
    host.server = () => jsonAnswer(200, { accessToken: 'a', refreshToken: 'r' });
    await expect(store.refreshSession(session, () => true)).rejects.toThrow('Синхронизация остановлена');
    await expect(store.loadSession()).resolves.toEqual(session);
  });

  it('reports a failed removal instead of the expiry', async () => {
    const { host, session: store } = await loadServerLink();
    host.server = () => jsonAnswer(401, {});
    host.failNext('store|delete', 'store is gone');
    await expect(store.refreshSession(session)).rejects.toBe('store is gone');
  });
});
