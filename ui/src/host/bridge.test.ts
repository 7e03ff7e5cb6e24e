import { afterEach, describe, expect, test, vi } from 'vitest';

import {
  BRIDGE_UNAVAILABLE,
  INVOKE_EVENT,
  REPLY_EVENT,
  SUCCEEDED_EVENT,
  invoke,
  relayTransport,
  setTransport,
} from './bridge';
import type { JsonValue } from '../core/types';

// Stands in for the host's relay script: takes each call (cancelling the event) and answers
// through `respond`, as the relay does with the host's reply text.
function installRelay(doc: Document, respond: (call: { id: number; name: string; args: JsonValue }) => string | null) {
  const taken: { id: number; name: string; args: JsonValue }[] = [];
  const listener = (event: Event) => {
    const call = JSON.parse((event as CustomEvent<string>).detail) as { id: number; name: string; args: JsonValue };
    event.preventDefault();
    taken.push(call);
    const reply = respond(call);
    if (reply !== null) {
      queueMicrotask(() =>
        doc.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: `{"id":${call.id},"reply":${reply}}` })),
      );
    }
  };
  doc.addEventListener(INVOKE_EVENT, listener);
  return { taken, remove: () => doc.removeEventListener(INVOKE_EVENT, listener) };
}

let cleanup: (() => void) | undefined;
afterEach(() => {
  cleanup?.();
  setTransport(undefined);
});

describe('relayTransport', () => {
  test('resolves with the value and rejects with the error text itself', async () => {
    const relay = installRelay(document, ({ name, args }) =>
      name === 'fail'
        ? JSON.stringify({ ok: false, value: 'Command fail not found' })
        : JSON.stringify({ ok: true, value: { echoed: args } }),
    );
    cleanup = relay.remove;
    const transport = relayTransport(document);

    await expect(transport.send('echo', { n: 1, s: 'ы' })).resolves.toEqual({ echoed: { n: 1, s: 'ы' } });
    const failure = await transport.send('fail', {}).catch((e: unknown) => e);
    expect(failure).toBe('Command fail not found');
    expect(relay.taken.map((c) => c.name)).toEqual(['echo', 'fail']);
  });

  test('matches replies to their calls when they arrive out of order', async () => {
    const held: { id: number; name: string }[] = [];
    const relay = installRelay(document, (call) => {
      held.push(call);
      return null;
    });
    cleanup = relay.remove;
    const transport = relayTransport(document);
    const first = transport.send('first', {});
    const second = transport.send('second', {});
    for (const call of [...held].reverse()) {
      document.dispatchEvent(
        new CustomEvent(REPLY_EVENT, {
          detail: JSON.stringify({ id: call.id, reply: { ok: true, value: call.name } }),
        }),
      );
    }
    await expect(first).resolves.toBe('first');
    await expect(second).resolves.toBe('second');
  });

  test('ignores replies that are malformed or belong to no call', async () => {
    const relay = installRelay(document, () => null);
    cleanup = relay.remove;
    const transport = relayTransport(document);
    const pending = transport.send('x', {});
    const id = relay.taken[0].id;
    for (const detail of ['not json', '{"id":999,"reply":{"ok":true,"value":1}}', `{"id":${id}}`, null]) {
      document.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail }));
    }
    document.dispatchEvent(
      new CustomEvent(REPLY_EVENT, { detail: JSON.stringify({ id, reply: { ok: true, value: 'real' } }) }),
    );
    await expect(pending).resolves.toBe('real');
  });

  test('rejects at once when no relay takes the call', async () => {
    const transport = relayTransport(document);
    await expect(transport.send('init_db', {})).rejects.toBe(BRIDGE_UNAVAILABLE);
  });
});

describe('success told ahead of a long value', () => {
  // The relay tells of a held success at once and answers with its value later.
  function reply(id: number, ok: boolean, value: JsonValue) {
    document.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: JSON.stringify({ id, reply: { ok, value } }) }));
  }

  test('the relay’s word comes before the value, once, and only for the call it names', async () => {
    const relay = installRelay(document, () => null);
    cleanup = relay.remove;
    const transport = relayTransport(document);
    const told: string[] = [];
    const long = transport.send('get_products', {}, () => told.push('long'));
    const failing = transport.send('get_products', {}, () => told.push('failing'));
    const [longId, failingId] = relay.taken.map((c) => c.id);
    for (const detail of ['not json', '{"id":999}', '{}', null]) {
      document.dispatchEvent(new CustomEvent(SUCCEEDED_EVENT, { detail }));
    }
    expect(told).toEqual([]);
    document.dispatchEvent(new CustomEvent(SUCCEEDED_EVENT, { detail: `{"id":${longId}}` }));
    document.dispatchEvent(new CustomEvent(SUCCEEDED_EVENT, { detail: `{"id":${longId}}` }));
    expect(told).toEqual(['long']);
    reply(longId, true, ['value']);
    reply(failingId, false, 'db not initialized');
    await expect(long).resolves.toEqual(['value']);
    await expect(failing).rejects.toBe('db not initialized');
    expect(told).toEqual(['long']);
  });

  test.each([
    ['a transport that tells ahead', true],
    ['a transport that never tells', false],
  ])('invoke calls back once before it resolves, with %s', async (_name, tellsAhead) => {
    const events: string[] = [];
    setTransport({
      send: async (_n, _a, succeeded) => {
        if (tellsAhead) {
          succeeded?.();
          succeeded?.();
        }
        await Promise.resolve();
        return 'value';
      },
    });
    await invoke('get_products', {}, () => events.push('succeeded')).then(() => events.push('resolved'));
    expect(events).toEqual(['succeeded', 'resolved']);
  });

  test('invoke never calls back for a call that fails', async () => {
    setTransport({ send: () => Promise.reject('no such table: products') });
    const told = vi.fn();
    await expect(invoke('get_products', {}, told)).rejects.toBe('no such table: products');
    expect(told).not.toHaveBeenCalled();
  });
});
