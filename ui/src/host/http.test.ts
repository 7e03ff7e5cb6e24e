import { describe, expect, it, vi } from 'vitest';
import { loadServerLink } from '../testing/loadModules';
import { transportFailure } from '../testing/fakeHost';

describe('hostFetch', () => {
  it('sends method, headers and a UTF-8 body and reads a body handed out in pieces', async () => {
    const { host, http } = await loadServerLink();
    host.chunkSize = 3; // splits multi-byte characters across pieces
    host.server = (req) => ({
      status: 201,
      statusText: 'Created',
      body: `получено: ${req.bodyText ?? ''}`,
      headers: [['Content-Type', 'text/plain']],
      url: req.url + '#final',
    });
    const res = await http.hostFetch('https://api.test.local/x', {
      method: 'post',
      headers: { 'content-type': 'text/plain' },
      body: 'Хлеб «Нан»',
    });
    expect(host.requests[0]).toMatchObject({
      method: 'POST',
      headers: [['content-type', 'text/plain']],
      bodyText: 'Хлеб «Нан»',
    });
    expect(res).toMatchObject({ status: 201, statusText: 'Created', ok: true, url: 'https://api.test.local/x#final' });
    expect(res.header('content-type')).toBe('text/plain');
    expect(await res.text()).toBe('получено: Хлеб «Нан»');
    expect(host.callsOf('http|fetch_read_body').length).toBeGreaterThan(3);
  });

  it.each([
    ['an empty string', ''],
    ['empty bytes', new Uint8Array()],
    ['null', null],
  ])('sends %s as no body at all', async (_, body) => {
    const { host, http } = await loadServerLink();
    host.server = () => ({ status: 200, body: '{}' });
    await http.hostFetch('https://api.test.local/x', { method: 'POST', body });
    expect(host.callsOf('http|fetch')[0].body).toBeNull();
  });

  it('passes binary bodies through base64 unchanged', async () => {
    const { host, http } = await loadServerLink();
    const bytes = Uint8Array.from({ length: 300 }, (_, i) => (i * 7) & 0xff);
    host.server = (req) => ({ status: 200, body: req.body ?? new Uint8Array() });
    const res = await http.hostFetch('https://api.test.local/bin', { method: 'PUT', body: bytes });
    expect(await res.bytes()).toEqual(bytes);
  });

  it.each([
    ['an empty body', ''],
    ['a text body', 'not json'],
  ])('json() of %s fails with the reader SyntaxError', async (_, body) => {
    const { host, http } = await loadServerLink();
    host.server = () => ({ status: 200, body });
    const res = await http.hostFetch('https://api.test.local/x');
    await expect(res.json()).rejects.toBeInstanceOf(SyntaxError);
  });

  it('rejects with the facility message string unchanged', async () => {
    const { host, http } = await loadServerLink();
    const url = 'https://api.test.local/down';
    host.server = () => {
      throw transportFailure(url);
    };
    await expect(http.hostFetch(url)).rejects.toBe(`error sending request for url (${url})`);
    await expect(http.hostFetch('https://elsewhere.example/x')).rejects.toBe(
      'url not allowed on the configured scope: https://elsewhere.example/x',
    );
  });

  describe('with a signal, cancels the request in the host once it is aborted', () => {
    const url = 'https://api.test.local/slow';

    it('while its answer is awaited: the transfer is cancelled and the request fails as cancelled', async () => {
      const { host, http } = await loadServerLink();
      host.server = () => new Promise(() => {}); // an answer that never comes
      const controller = new AbortController();
      const sent = http.hostFetch(url, { signal: controller.signal });
      await vi.waitFor(() => expect(host.callsOf('http|fetch_send')).toHaveLength(1));
      controller.abort();
      await expect(sent).rejects.toBe('the request was cancelled');
      expect(host.callsOf('http|fetch_cancel')).toEqual(host.callsOf('http|fetch_send'));
    });

    it('before it is made: nothing goes to the host', async () => {
      const { host, http } = await loadServerLink();
      const controller = new AbortController();
      controller.abort();
      await expect(http.hostFetch(url, { signal: controller.signal })).rejects.toBe('the request was cancelled');
      expect(host.calls).toEqual([]);
    });

    it('while its body is read, and never once the body has been read', async () => {
      const { host, http } = await loadServerLink();
      host.server = () => ({ status: 200, body: 'abc' });
      const reading = new AbortController();
      const first = await http.hostFetch(url, { signal: reading.signal });
      reading.abort();
      await expect(first.text()).rejects.toMatch(/unknown request/);
      expect(host.callsOf('http|fetch_cancel')).toHaveLength(1);

      const done = new AbortController();
      const second = await http.hostFetch(url, { signal: done.signal });
      await expect(second.text()).resolves.toBe('abc');
      done.abort();
      await Promise.resolve();
      expect(host.callsOf('http|fetch_cancel')).toHaveLength(1);
    });
  });
});
