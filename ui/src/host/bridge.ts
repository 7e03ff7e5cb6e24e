import type { JsonObject, JsonValue } from '../core/types';

// How invocations reach the host. The real transport talks to the host's relay script; tests
// install their own with setTransport(). A transport resolves with the JSON result or rejects
// with the error text itself (a string, never an Error object). It may call `succeeded` as soon
// as the host is known to have succeeded, before the value has arrived (a long value is read
// after its answer); a call that settles with an error never calls it.
export interface Transport {
  send(name: string, args: JsonObject, succeeded?: () => void): Promise<JsonValue>;
}

declare global {
  interface Window {
    bridge?: { invoke: typeof invoke };
  }
}

// The event names shared with the host's relay. The relay lives in a script world of its own and
// is present only in the top frame of the program's own pages; events carry JSON text only.
export const INVOKE_EVENT = 'kassa:invoke';
export const REPLY_EVENT = 'kassa:reply';
export const SUCCEEDED_EVENT = 'kassa:succeeded';
export const BRIDGE_UNAVAILABLE = 'bridge unavailable';

interface Reply {
  id: number;
  reply: { ok: boolean; value: JsonValue };
}

function isReply(value: unknown): value is Reply {
  if (typeof value !== 'object' || value === null) return false;
  const { id, reply } = value as { id?: unknown; reply?: unknown };
  return (
    typeof id === 'number' &&
    typeof reply === 'object' &&
    reply !== null &&
    typeof (reply as { ok?: unknown }).ok === 'boolean' &&
    'value' in reply
  );
}

// The JSON text an event of the relay carries, parsed; undefined when it carries none.
function eventJson(event: Event): unknown {
  const detail = (event as CustomEvent<unknown>).detail;
  if (typeof detail !== 'string') return undefined;
  try {
    return JSON.parse(detail) as unknown;
  } catch {
    return undefined;
  }
}

// The transport over the relay: one document event per call, answered by one reply event.
export function relayTransport(doc: Document = document): Transport {
  let nextId = 1;
  const pending = new Map<
    number,
    { resolve: (v: JsonValue) => void; reject: (e: JsonValue) => void; succeeded?: () => void }
  >();

  doc.addEventListener(SUCCEEDED_EVENT, (event: Event) => {
    const id = (eventJson(event) as { id?: unknown } | null | undefined)?.id;
    const call = typeof id === 'number' ? pending.get(id) : undefined;
    const succeeded = call?.succeeded;
    if (call === undefined || succeeded === undefined) return;
    call.succeeded = undefined;
    succeeded();
  });

  doc.addEventListener(REPLY_EVENT, (event: Event) => {
    const parsed = eventJson(event);
    if (!isReply(parsed)) return;
    const call = pending.get(parsed.id);
    if (!call) return;
    pending.delete(parsed.id);
    if (parsed.reply.ok) {
      call.resolve(parsed.reply.value);
    } else {
      call.reject(parsed.reply.value);
    }
  });

  return {
    send(name: string, args: JsonObject, succeeded?: () => void): Promise<JsonValue> {
      return new Promise<JsonValue>((resolve, reject) => {
        const id = nextId++;
        let text: string;
        try {
          text = JSON.stringify({ id, name, args });
        } catch (e) {
          reject(e instanceof Error ? e.message : String(e));
          return;
        }
        pending.set(id, { resolve, reject, succeeded });
        const event = new CustomEvent(INVOKE_EVENT, { detail: text, cancelable: true });
        // The relay cancels the event when it has taken the call.
        if (doc.dispatchEvent(event)) {
          pending.delete(id);
          reject(BRIDGE_UNAVAILABLE);
        }
      });
    },
  };
}

let transport: Transport | undefined;

export function setTransport(next: Transport | undefined): void {
  transport = next;
}

/**
 * Invokes a host command ("init_db") or a facility operation ("http|fetch"). `succeeded` is called
 * once, as soon as the host is known to have succeeded: for a long value before it has been read,
 * at the latest just before the call resolves; never for a call that fails.
 */
export function invoke<T extends JsonValue = JsonValue>(
  name: string,
  args: JsonObject = {},
  succeeded?: () => void,
): Promise<T> {
  transport ??= relayTransport();
  if (succeeded === undefined) return transport.send(name, args) as Promise<T>;
  let told = false;
  const tell = () => {
    if (told) return;
    told = true;
    succeeded();
  };
  return transport.send(name, args, tell).then((value) => {
    tell();
    return value as T;
  });
}

if (typeof window !== 'undefined') {
  window.bridge = { invoke };
}
