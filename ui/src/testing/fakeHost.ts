// An in-memory stand-in for the host, for interface unit tests: the http, store and protect
// facility operations and the host commands, behind the bridge's Transport seam.
// Install it with `setTransport(host)` (from ../bridge). Everything crossing it is copied
// through JSON, as on the real bridge, and every failure is a plain string.
import type { Transport } from '../host/bridge';
import type { JsonObject, JsonValue } from '../core/types';

export type HeaderList = [string, string][];

export interface FakeRequest {
  method: string;
  url: string;
  headers: HeaderList;
  /** The body bytes as sent, or null when the request had none. */
  body: Uint8Array | null;
  /** The body decoded as UTF-8, or null. */
  bodyText: string | null;
}

export interface FakeAnswer {
  status: number;
  statusText?: string;
  /** A string or bytes go out as they are; any other JSON value as JSON.stringify of it. */
  body?: string | Uint8Array | JsonValue | object;
  headers?: HeaderList;
  /** The final address; the request URL when not given. */
  url?: string;
}

/** Answers a request; throwing a string makes fetch_send fail with that text. */
export type FakeServer = (req: FakeRequest) => FakeAnswer | Promise<FakeAnswer>;

export interface FakeSaleRow {
  sale: JsonObject;
  status: 'pending' | 'failed' | 'synced';
  reason: string | null;
  /** Refusals so far and the time before which the sale is not offered (mark_sale_refused). */
  refusals?: number;
  notBefore?: number;
}

export interface Call {
  name: string;
  args: JsonObject;
}

const saleKeys = [
  'saleUuid',
  'timestamp',
  'userId',
  'deviceId',
  'pointId',
  'paymentMethod',
  'total',
  'status',
  'lines',
];

export function transportFailure(url: string): string {
  return `error sending request for url (${url})`;
}

export function jsonAnswer(status: number, body: JsonValue | object): FakeAnswer {
  return { status, body, headers: [['content-type', 'application/json']] };
}

/** A JSON answer whose text is sent exactly as given (escapes, broken text). */
export function jsonTextAnswer(status: number, text: string): FakeAnswer {
  return { status, body: text, headers: [['content-type', 'application/json']] };
}

function copy<T extends JsonValue>(v: T): T {
  return JSON.parse(JSON.stringify(v)) as T;
}

const productTexts = ['id', 'sku', 'name', 'category', 'updatedAt'];

/** The products of a catalogue text the host reads itself, with the fields it keeps; else null. */
function plainProducts(text: string): JsonObject[] | null {
  if (/\\u[dD][89a-fA-F]/.test(text)) return null;
  let value: JsonValue;
  try {
    value = JSON.parse(text) as JsonValue;
  } catch {
    return null;
  }
  if (!Array.isArray(value)) return null;
  const out: JsonObject[] = [];
  for (const p of value) {
    if (p === null || typeof p !== 'object' || Array.isArray(p)) return null;
    if (!productTexts.every((k) => typeof p[k] === 'string')) return null;
    if (typeof p.price !== 'number') return null;
    const photo = p.photoUrl ?? null;
    if (photo !== null && typeof photo !== 'string') return null;
    out.push({
      id: p.id,
      sku: p.sku,
      name: p.name,
      category: p.category,
      price: p.price,
      photoUrl: photo,
      updatedAt: p.updatedAt,
    });
  }
  return out;
}

function b64encode(bytes: Uint8Array): string {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s);
}

function b64decode(s: string): Uint8Array {
  const bin = atob(s);
  return Uint8Array.from(bin, (c) => c.charCodeAt(0));
}

interface Gate {
  promise: Promise<void>;
  release: () => void;
}

export class FakeHost implements Transport {
  /** Every invocation, in order, with its arguments as they crossed the bridge. */
  readonly calls: Call[] = [];
  /** Every request that passed the URL scope. */
  readonly requests: FakeRequest[] = [];
  /** The back-office stand-in. */
  server: FakeServer = () => ({ status: 404, body: '' });
  /** Requests must start with this prefix, as the host's URL scope demands. */
  scopePrefix = 'https://api.test.local/';
  /** Size of the pieces fetch_read_body hands out. */
  chunkSize = 7;

  /** Entries of each store, by path. */
  readonly stores = new Map<string, Map<string, JsonValue>>();
  /** The last saved text of each store, by path, as the facility would write it. */
  readonly savedFiles = new Map<string, string>();

  /** The sales queue, in insertion order. */
  readonly sales: FakeSaleRow[] = [];
  products: JsonValue = [];
  /** The validators kept with the cached catalogue (get/set_catalogue_validators). */
  validators: JsonValue = null;

  private readonly failures = new Map<string, string[]>();
  private readonly gates = new Map<string, Gate>();
  private readonly storeIds = new Map<string, number>();
  private readonly storePaths = new Map<number, string>();
  private readonly fetches = new Map<
    number,
    { req: FakeRequest; body?: Uint8Array; at: number; cancel?: () => void }
  >();
  private nextRid = 1;
  /** Bodies kept by http|fetch_keep_body, by number. */
  private readonly kept = new Map<number, Uint8Array>();
  private nextKept = 1;
  private catalogueVersion = 0;
  /** Every catalogue written to the cache, by cache_products or take_catalogue_body. */
  readonly cacheWrites: JsonValue[] = [];
  /** take_catalogue_body hands every body back as text, as the host does with one it does not read. */
  catalogueReadInPage = false;

  /** The next `times` invocations of `name` reject with `message`. */
  failNext(name: string, message: string, times = 1): void {
    const list = this.failures.get(name) ?? [];
    for (let i = 0; i < times; i++) list.push(message);
    this.failures.set(name, list);
  }

  /** Invocations of `name` wait until the returned function is called. */
  hold(name: string): () => void {
    let release = (): void => {};
    const promise = new Promise<void>((r) => (release = r));
    this.gates.set(name, { promise, release });
    return () => {
      this.gates.delete(name);
      release();
    };
  }

  callsOf(name: string): JsonObject[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  /** Puts a sale into the queue as insert_pending_sale would. */
  queueSale(sale: JsonObject): void {
    this.insert(copy(sale));
  }

  /** Seeds a store as if its file had been read at start-up. */
  seedStore(path: string, entries: JsonObject): void {
    this.stores.set(path, new Map(Object.entries(copy(entries))));
  }

  async send(name: string, rawArgs: JsonObject): Promise<JsonValue> {
    const args = copy(rawArgs);
    this.calls.push({ name, args });
    const gate = this.gates.get(name);
    if (gate) await gate.promise;
    const queued = this.failures.get(name);
    if (queued && queued.length > 0) throw queued.shift();
    // Answer asynchronously, as the real bridge does.
    await Promise.resolve();
    const result = await this.dispatch(name, args);
    return result === undefined ? null : copy(result);
  }

  private async dispatch(name: string, a: JsonObject): Promise<JsonValue> {
    switch (name) {
      // ---- http facility
      case 'http|fetch':
        return this.fetchStart(a);
      case 'http|fetch_send':
        return this.fetchSend(a.rid as number);
      case 'http|fetch_read_body':
        return this.fetchRead(a.rid as number);
      case 'http|fetch_keep_body': {
        const f = this.fetches.get(a.rid as number);
        if (!f || !f.body) throw 'unknown request';
        this.fetches.delete(a.rid as number);
        const body = this.nextKept++;
        this.kept.set(body, f.body);
        return { body, length: f.body.length };
      }
      case 'http|fetch_cancel':
      case 'http|fetch_cancel_body':
        this.fetches.get(a.rid as number)?.cancel?.();
        this.fetches.delete(a.rid as number);
        return null;

      // ---- store facility
      case 'store|load': {
        const path = a.path as string;
        let rid = this.storeIds.get(path);
        if (rid === undefined) {
          rid = this.nextRid++;
          this.storeIds.set(path, rid);
          this.storePaths.set(rid, path);
          if (!this.stores.has(path)) this.stores.set(path, new Map());
        }
        return rid;
      }
      case 'store|get': {
        const m = this.storeOf(a.rid);
        const key = a.key as string;
        return m.has(key) ? [m.get(key) ?? null, true] : [null, false];
      }
      case 'store|has':
        return this.storeOf(a.rid).has(a.key as string);
      case 'store|set':
        this.storeOf(a.rid).set(a.key as string, a.value ?? null);
        return null;
      case 'store|delete':
        return this.storeOf(a.rid).delete(a.key as string);
      case 'store|get_store': {
        const rid = this.storeIds.get(a.path as string);
        return rid === undefined ? null : rid;
      }
      case 'store|keys':
        return [...this.storeOf(a.rid).keys()];
      case 'store|values':
        return [...this.storeOf(a.rid).values()];
      case 'store|entries':
        return [...this.storeOf(a.rid).entries()];
      case 'store|length':
        return this.storeOf(a.rid).size;
      case 'store|clear':
      case 'store|reset':
        this.storeOf(a.rid).clear();
        return null;
      case 'store|reload':
        return null;
      case 'store|save': {
        const path = this.storePaths.get(a.rid as number) ?? '';
        this.savedFiles.set(path, JSON.stringify(Object.fromEntries(this.storeOf(a.rid)), null, 2));
        return null;
      }

      // ---- protect facility
      case 'protect|seal':
        return FakeHost.seal(a.value ?? null);
      case 'protect|open':
        return FakeHost.open(a.data);

      // ---- host commands
      case 'init_db':
        return null;
      case 'cache_products':
        this.products = a.products ?? null;
        this.cacheWrites.push(this.products);
        this.validators = null; // they described the catalogue replaced
        return null;
      case 'take_catalogue_body':
        return this.takeCatalogue(a.body as number);
      case 'get_catalogue_validators':
        return this.validators;
      case 'set_catalogue_validators':
        this.validators = a.validators ?? null;
        return null;
      case 'get_products':
        return this.products;
      case 'insert_pending_sale':
        this.insert(a.sale as JsonObject);
        return null;
      case 'get_pending_sales': {
        const limit = a.limit === undefined || a.limit === null ? 50 : (a.limit as number);
        const waiting = this.sales.filter((r) => r.status !== 'synced');
        const picked = limit < 0 ? waiting : waiting.slice(0, limit);
        return picked.map((r) => ({ ...r.sale, status: r.status, lines: r.sale.lines ?? [] }) as JsonObject);
      }
      case 'get_upload_batch': {
        const now = a.now as number;
        const pending = this.sales.filter((r) => r.status === 'pending');
        const due = this.sales.filter((r) => r.status === 'failed' && (r.notBefore ?? 0) <= now);
        return [...pending, ...due]
          .slice(0, a.limit as number)
          .map((r) => ({ ...r.sale, status: r.status, lines: r.sale.lines ?? [] }) as JsonObject);
      }
      case 'mark_sale_refused': {
        const row = this.sales.find((r) => r.sale.saleUuid === a.saleUuid);
        if (row) {
          row.status = 'failed';
          row.reason = a.reason as string;
          row.refusals = (row.refusals ?? 0) + 1;
          row.notBefore = (a.now as number) + Math.min(3_600_000, 60_000 * 2 ** (row.refusals - 1));
        }
        return null;
      }
      case 'mark_sale_synced':
      case 'mark_sale_failed': {
        const row = this.sales.find((r) => r.sale.saleUuid === a.saleUuid);
        if (row) {
          row.status = name === 'mark_sale_synced' ? 'synced' : 'failed';
          row.reason = name === 'mark_sale_synced' ? null : (a.reason as string);
        }
        return null;
      }
      default:
        throw name.includes('|') ? `Command ${name} not allowed by ACL` : `Command ${name} not found`;
    }
  }

  /** The fake protected form: not the record's text, and detectably broken when altered. */
  static seal(value: JsonValue): string {
    const text = JSON.stringify(value);
    return 'fake1:' + b64encode(new TextEncoder().encode(text)).split('').reverse().join('') + ':' + checksum(text);
  }

  static open(data: JsonValue | undefined): JsonValue {
    if (typeof data !== 'string') return null;
    const m = /^fake1:([^:]*):(\d+)$/.exec(data);
    if (!m) return null;
    try {
      const text = new TextDecoder().decode(b64decode(m[1].split('').reverse().join('')));
      if (String(checksum(text)) !== m[2]) return null;
      return JSON.parse(text) as JsonValue;
    } catch {
      return null;
    }
  }

  private insert(sale: JsonObject): void {
    if (this.sales.some((r) => r.sale.saleUuid === sale.saleUuid)) {
      throw 'UNIQUE constraint failed: sales.sale_uuid';
    }
    const ordered: JsonObject = {};
    for (const k of saleKeys) if (k in sale) ordered[k] = sale[k];
    this.sales.push({ sale: ordered, status: 'pending', reason: null });
  }

  private storeOf(rid: JsonValue | undefined): Map<string, JsonValue> {
    const path = this.storePaths.get(rid as number);
    const m = path === undefined ? undefined : this.stores.get(path);
    if (!m) throw 'unknown store';
    return m;
  }

  private fetchStart(a: JsonObject): number {
    const url = a.url as string;
    if (!url.startsWith(this.scopePrefix)) throw `url not allowed on the configured scope: ${url}`;
    const body = typeof a.body === 'string' ? b64decode(a.body) : null;
    const req: FakeRequest = {
      method: a.method as string,
      url,
      headers: (a.headers as HeaderList | undefined) ?? [],
      body,
      bodyText: body === null ? null : new TextDecoder().decode(body),
    };
    const rid = this.nextRid++;
    this.fetches.set(rid, { req, at: 0 });
    return rid;
  }

  private async fetchSend(rid: number): Promise<JsonValue> {
    const f = this.fetches.get(rid);
    if (!f) throw 'unknown request';
    this.requests.push(f.req);
    // As in the host, a request cancelled while its answer is awaited fails at once.
    const cancelled = new Promise<never>((_resolve, reject) => {
      f.cancel = () => reject('the request was cancelled');
    });
    cancelled.catch(() => {});
    const answer = await Promise.race([this.server(f.req), cancelled]);
    f.cancel = undefined;
    const b = answer.body;
    f.body =
      b === undefined
        ? new Uint8Array()
        : b instanceof Uint8Array
          ? b
          : new TextEncoder().encode(typeof b === 'string' ? b : JSON.stringify(b));
    return {
      status: answer.status,
      statusText: answer.statusText ?? '',
      url: answer.url ?? f.req.url,
      headers: answer.headers ?? [],
    };
  }

  // As the host: a plain list of good products is cached (a failure queued for cache_products
  // fails this write) and handed back whole, with the fields the cache keeps; any other body is
  // handed back as text.
  private takeCatalogue(id: number): JsonValue {
    const body = this.kept.get(id);
    if (body === undefined) throw "the answer's body is no longer kept";
    this.kept.delete(id);
    const text = new TextDecoder('utf-8').decode(body);
    const products = this.catalogueReadInPage ? null : plainProducts(text);
    if (products === null) return { text };
    this.catalogueVersion += 1;
    const failure = this.failures.get('cache_products')?.shift();
    if (failure !== undefined) return { version: this.catalogueVersion, cached: false, cacheError: failure, products };
    this.products = products;
    this.cacheWrites.push(products);
    this.validators = null;
    return { version: this.catalogueVersion, cached: true, products };
  }

  private fetchRead(rid: number): JsonValue {
    const f = this.fetches.get(rid);
    if (!f || !f.body) throw 'unknown request';
    const piece = f.body.subarray(f.at, f.at + this.chunkSize);
    f.at += piece.length;
    const done = f.at >= f.body.length;
    if (done) this.fetches.delete(rid);
    return { data: b64encode(piece), done };
  }
}

function checksum(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) >>> 0;
  return h;
}
