// The back-office API: sign-in, token refresh, one point's catalogue and posting one sale.
// Each call is one HTTPS request through the host's HTTP facility with a JSON answer. Every
// string of an answer is made well-formed (a lone surrogate becomes U+FFFD), so that it can cross
// the bridge again; the sign-in answer and the catalogue are checked before anyone uses them.
// Callers pass in every token and record; the client only remembers the last catalogue text it
// read itself (see readCatalogueText).
// A call given a signal is cancelled in the host once the signal is aborted (see hostFetch).
import { logEvent } from '../host/diagnostics';
import { hostFetch, type HostResponse } from '../host/http';
import type { CatalogueValidators, JsonObject, JsonValue, Product, Session } from '../core/types';

export const apiBaseUrl: string = __API_BASE_URL__;

/** The answer of a 2xx status; any other fails with an ApiError. */
async function send(
  method: string,
  path: string,
  headers: Record<string, string>,
  body?: JsonValue,
  signal?: AbortSignal,
): Promise<HostResponse> {
  // Compact JSON; characters outside ASCII are written as themselves.
  const payload = body === undefined ? null : JSON.stringify(body);
  const res = await hostFetch(apiBaseUrl + path, { method, headers, body: payload, signal });
  if (res.ok) return res;
  const text = await res.text();
  throw new ApiError(res.status, text);
}

/** An answer's JSON: an empty or non-JSON text fails with the JSON reader's own error. */
function readAnswer(text: string): JsonValue {
  const value = JSON.parse(text) as JsonValue;
  return mayHoldHalfCharacters(text) ? wellFormed(value) : value;
}

async function request(
  method: string,
  path: string,
  headers: Record<string, string>,
  body?: JsonValue,
  signal?: AbortSignal,
): Promise<JsonValue> {
  return readAnswer(await (await send(method, path, headers, body, signal)).text());
}

/** A non-2xx answer; reads as "Error: API error <status>: <body>". */
export class ApiError extends Error {
  /** The body's length in characters: what the log keeps of it. */
  readonly bodyLength: number;

  constructor(
    readonly status: number,
    body: string,
  ) {
    super(`API error ${status}: ${body}`);
    this.bodyLength = body.length;
  }
}

/** The HTTP status of a failure that was an answer of the back office, else undefined. */
export function answerStatus(e: unknown): number | undefined {
  return e instanceof ApiError ? e.status : undefined;
}

const json = { 'content-type': 'application/json' };
const bearer = (token: string): Record<string, string> => ({ authorization: `Bearer ${token}` });

/** A lone surrogate (half of a character) becomes U+FFFD; pairs stay as they are. */
export function wellFormedText(text: string): string {
  let out = '';
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0xd800 || code > 0xdfff) continue;
    const next = text.charCodeAt(i + 1);
    if (code <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
      i += 1;
      continue;
    }
    out += text.slice(from, i) + '\ufffd';
    from = i + 1;
  }
  return from === 0 ? text : out + text.slice(from);
}

/**
 * Whether a string read from this JSON text can hold half a character. Decoded UTF-8 never does,
 * so only an escape of a surrogate (\uD800 to \uDFFF) can bring one in; a text without any is
 * taken as it is, which spares a walk over every character of a large catalogue.
 */
export function mayHoldHalfCharacters(jsonText: string): boolean {
  return /\\u[dD][89a-fA-F]/.test(jsonText);
}

/** The value with every string, keys included, made well-formed. */
export function wellFormed(value: JsonValue): JsonValue {
  if (typeof value === 'string') return wellFormedText(value);
  if (Array.isArray(value)) return value.map(wellFormed);
  if (value !== null && typeof value === 'object') {
    const out: JsonObject = {};
    for (const [k, v] of Object.entries(value)) out[wellFormedText(k)] = wellFormed(v);
    return out;
  }
  return value;
}

export const invalidAnswerText = 'Неверный ответ сервера:';

function invalidAnswer(what: string): Error {
  return new Error(`${invalidAnswerText} ${what}`);
}

function isObject(v: JsonValue): v is JsonObject {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

/** The sign-in answer as a session: tokens, cashier and point as strings. */
export function readSession(answer: JsonValue): Session {
  if (!isObject(answer)) throw invalidAnswer('вход: не объект');
  for (const key of ['accessToken', 'userId', 'pointId']) {
    if (typeof answer[key] !== 'string') throw invalidAnswer(`вход: нет поля ${key}`);
  }
  if (answer.refreshToken !== undefined && typeof answer.refreshToken !== 'string') {
    throw invalidAnswer('вход: поле refreshToken не строка');
  }
  return answer as unknown as Session;
}

const productTexts = ['id', 'sku', 'name', 'category', 'updatedAt'];

/** Why a product cannot be shown: its texts, a finite price, photoUrl text or null; '' if it can. */
function productFault(p: JsonValue): string {
  if (!isObject(p)) return 'не объект';
  for (const key of productTexts) {
    if (typeof p[key] !== 'string') return `нет поля ${key}`;
  }
  if (typeof p.price !== 'number' || !Number.isFinite(p.price)) return 'нет цены';
  if (p.photoUrl !== undefined && p.photoUrl !== null && typeof p.photoUrl !== 'string') {
    return 'поле photoUrl не строка';
  }
  return '';
}

/** A product left out of the catalogue: its id (or its place, without one) and why. */
export interface LeftOut {
  product: string;
  fault: string;
}

/**
 * The catalogue: an array of products. A product that fails the checks is left out and handed to
 * `leftOut`, so that one slip on the server does not hold back every other price. A catalogue
 * that is not an array, or none of whose products passes, is refused whole: the one shown stays.
 */
export function readProducts(answer: JsonValue, leftOut: (product: LeftOut) => void = () => {}): Product[] {
  if (!Array.isArray(answer)) throw invalidAnswer('каталог не является списком');
  const good: Product[] = [];
  let firstFault = '';
  answer.forEach((p, i) => {
    const fault = productFault(p);
    if (fault === '') {
      good.push(p as unknown as Product);
      return;
    }
    const id = isObject(p) && typeof p.id === 'string' ? p.id.slice(0, 80) : `№${i + 1}`;
    if (firstFault === '') firstFault = `каталог, товар ${i + 1}: ${fault}`;
    leftOut({ product: id, fault });
  });
  if (good.length === 0 && answer.length > 0) throw invalidAnswer(firstFault);
  return good.length === answer.length ? (answer as unknown as Product[]) : good;
}

export async function login(login: string, password: string): Promise<Session> {
  return readSession(await request('POST', '/auth/login', json, { login, password }));
}

/** The answer as it came; callers read only its accessToken and refreshToken. */
export function refreshTokens(refreshToken: string | undefined, signal?: AbortSignal): Promise<JsonValue> {
  // A session without a refresh token sends an empty object.
  const body: JsonObject = {};
  if (refreshToken !== undefined) body.refreshToken = refreshToken;
  return request('POST', '/auth/refresh', json, body, signal);
}

/** A catalogue answer: the host's number of its kept body, or null for "unchanged" (304); and the answer's validators. */
export interface CatalogueAnswer {
  body: number | null;
  validators: CatalogueValidators | null;
}

/**
 * The catalogue of a point. With `known` validators of that point, the request also carries
 * if-none-match / if-modified-since, and a 304 answers "unchanged": nothing is read or parsed.
 * A 304 to a request that carried none fails as any other status would. A changed catalogue is
 * not read here: the host keeps its body for take_catalogue_body, which reads and caches it
 * and hands the page what changed.
 */
export async function fetchCatalogue(
  accessToken: string,
  pointId: string,
  known: CatalogueValidators | null = null,
  signal?: AbortSignal,
): Promise<CatalogueAnswer> {
  const path = '/products?point_id=' + encodeURIComponent(pointId);
  const headers = bearer(accessToken);
  const asking = known !== null && known.pointId === pointId ? known : null;
  if (asking?.etag) headers['if-none-match'] = asking.etag;
  if (asking?.lastModified) headers['if-modified-since'] = asking.lastModified;
  const res = await hostFetch(apiBaseUrl + path, { method: 'GET', headers, body: null, signal });
  if (res.status === 304 && Object.keys(headers).length > 1) {
    await res.bytes(); // none; lets the host forget the answer
    return { body: null, validators: asking };
  }
  if (!res.ok) throw new ApiError(res.status, await res.text());
  const etag = res.header('etag');
  const lastModified = res.header('last-modified');
  const validators = etag !== null || lastModified !== null ? { pointId, etag, lastModified } : null;
  return { body: await res.keep(), validators };
}

// The last catalogue text read here, with its list: the same answer again (a back office that
// sends the same catalogue with a product left out, every tick) is not parsed or logged again.
let lastRead: { text: string; products: Product[] } | null = null;

/**
 * A catalogue answer's text read here: the host hands it over as it is when it is not a plain
 * list of good products (a product left out, half a character, text that is not JSON).
 */
export function readCatalogueText(text: string): Product[] {
  if (lastRead !== null && lastRead.text === text) return lastRead.products;
  lastRead = null;
  const products = readProducts(readAnswer(text), ({ product, fault }) =>
    logEvent('warn', `catalogue: product ${product} left out: ${fault}`),
  );
  lastRead = { text, products };
  return products;
}

/** Posts one sale exactly as the host listed it; the answer's content is not used. */
export function postSale(accessToken: string, sale: JsonObject, signal?: AbortSignal): Promise<JsonValue> {
  const headers = { ...json, ...bearer(accessToken), 'idempotency-key': String(sale.saleUuid) };
  return request('POST', '/sales', headers, sale, signal);
}

export const ApiClient = { login, refreshTokens, fetchCatalogue, postSale };
