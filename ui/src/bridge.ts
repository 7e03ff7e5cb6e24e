import type { JsonObject, JsonValue } from './types';

// How invocations reach the host. The real transport is installed by the host's relay script;
// tests install their own with setTransport(). A transport resolves with the JSON result or
// rejects with the error text itself (a string, never an Error object).
export interface Transport {
  send(name: string, args: JsonObject): Promise<JsonValue>;
}

declare global {
  interface Window {
    bridge?: { invoke: typeof invoke };
  }
}

let transport: Transport | undefined;

export function setTransport(next: Transport | undefined): void {
  transport = next;
}

function hostTransport(): Transport {
  // Filled in with the window shell: the relay that reaches the host's message handler.
  return {
    send: () => Promise.reject('bridge unavailable'),
  };
}

// Invokes a host command ("init_db") or a facility operation ("http|fetch").
export function invoke<T extends JsonValue = JsonValue>(name: string, args: JsonObject = {}): Promise<T> {
  transport ??= hostTransport();
  return transport.send(name, args) as Promise<T>;
}

if (typeof window !== 'undefined') {
  window.bridge = { invoke };
}
