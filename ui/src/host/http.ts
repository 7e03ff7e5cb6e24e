// Browser-style requests through the host's HTTP facility. The web view's own networking is
// never used: every request goes "http|fetch" (URL scope checked there) -> "http|fetch_send"
// -> "http|fetch_read_body" until done, or "http|fetch_keep_body" for a body a host command
// reads. Bodies cross the bridge as base64; text is UTF-8.
// Facility failures reject with the facility's message string, unchanged. A request given a
// signal is cancelled in the host ("http|fetch_cancel") once the signal is aborted: its transfer
// ends at once and frees its worker, and the request rejects as the host's cancelled ones do.
import { invoke } from './bridge';
import type { JsonValue } from '../core/types';

export type HeaderList = [string, string][];

export interface HostRequestInit {
  method?: string;
  headers?: Record<string, string> | HeaderList;
  body?: string | Uint8Array | null;
  /** Aborting it cancels the request in the host, whatever its stage. */
  signal?: AbortSignal;
}

export interface HostResponse {
  readonly status: number;
  readonly statusText: string;
  readonly ok: boolean;
  /** The final address, after redirects. */
  readonly url: string;
  readonly headers: HeaderList;
  /** The first value of a header, names compared in lower case; null when absent. */
  header(name: string): string | null;
  bytes(): Promise<Uint8Array>;
  /**
   * Has the host keep the whole body for a host command to take ("http|fetch_keep_body"), instead
   * of reading it here: the number to take it by. The body can then not be read here.
   */
  keep(): Promise<number>;
  text(): Promise<string>;
  /** JSON.parse of the text: an empty or non-JSON body fails with the reader's SyntaxError. */
  json(): Promise<JsonValue>;
}

interface SendAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: HeaderList;
}

interface KeptBody {
  body: number;
  length: number;
}

interface BodyPiece {
  data: string;
  done: boolean;
}

const encoder = new TextEncoder();

export function bytesToBase64(bytes: Uint8Array): string {
  let bin = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    bin += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(bin);
}

export function base64ToBytes(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function headerList(h: HostRequestInit['headers']): HeaderList {
  if (!h) return [];
  if (Array.isArray(h)) return h.map(([n, v]) => [n, v]);
  return Object.entries(h);
}

function bodyBase64(body: HostRequestInit['body']): string | null {
  if (body === undefined || body === null) return null;
  const bytes = typeof body === 'string' ? encoder.encode(body) : body;
  // An empty body counts as none.
  return bytes.length === 0 ? null : bytesToBase64(bytes);
}

/** The host's text for a cancelled request; an aborted signal rejects with it too. */
export const cancelledText = 'the request was cancelled';

export async function hostFetch(url: string, init: HostRequestInit = {}): Promise<HostResponse> {
  const { signal } = init;
  if (signal?.aborted) throw cancelledText;
  const rid = await invoke<number>('http|fetch', {
    method: (init.method ?? 'GET').toUpperCase(),
    url,
    headers: headerList(init.headers),
    body: bodyBase64(init.body),
  });
  // Until its body has been read, the host holds the request: cancelled there once aborted.
  const cancel = () => void invoke('http|fetch_cancel', { rid }).catch(() => {});
  const release = () => signal?.removeEventListener('abort', cancel);
  if (signal?.aborted) {
    cancel();
    throw cancelledText;
  }
  signal?.addEventListener('abort', cancel, { once: true });
  try {
    const answer = (await invoke('http|fetch_send', { rid })) as unknown as SendAnswer;
    return new BufferedResponse(rid, answer, release);
  } catch (e) {
    release();
    throw e;
  }
}

class BufferedResponse implements HostResponse {
  readonly status: number;
  readonly statusText: string;
  readonly url: string;
  readonly headers: HeaderList;
  private body: Promise<Uint8Array> | undefined;

  constructor(
    private readonly rid: number,
    answer: SendAnswer,
    /** Called once the body has been read, or could not be. */
    private readonly read: () => void,
  ) {
    this.status = answer.status;
    this.statusText = answer.statusText;
    this.url = answer.url;
    this.headers = answer.headers;
  }

  get ok(): boolean {
    return this.status >= 200 && this.status <= 299;
  }

  header(name: string): string | null {
    const wanted = name.toLowerCase();
    const found = this.headers.find(([n]) => n.toLowerCase() === wanted);
    return found ? found[1] : null;
  }

  bytes(): Promise<Uint8Array> {
    // The body is read once; later calls share that reading.
    this.body ??= readAll(this.rid).finally(this.read);
    return this.body;
  }

  async keep(): Promise<number> {
    try {
      const kept = (await invoke('http|fetch_keep_body', { rid: this.rid })) as unknown as KeptBody;
      return kept.body;
    } finally {
      this.read();
    }
  }

  async text(): Promise<string> {
    return new TextDecoder('utf-8').decode(await this.bytes());
  }

  async json(): Promise<JsonValue> {
    return JSON.parse(await this.text()) as JsonValue;
  }
}

async function readAll(rid: number): Promise<Uint8Array> {
  const pieces: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const piece = (await invoke('http|fetch_read_body', { rid })) as unknown as BodyPiece;
    const bytes = base64ToBytes(piece.data);
    pieces.push(bytes);
    total += bytes.length;
    if (piece.done) break;
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of pieces) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
