// The back-office API: sign-in, token refresh, one point's catalogue and posting one sale.
// Each call is one HTTPS request through the host's HTTP facility with a JSON answer, handed
// back unchanged. The client keeps no state; callers pass in every token and record.
import { hostFetch } from './http';
import type { JsonObject, JsonValue, Product, Session } from './types';

export const apiBaseUrl: string = __API_BASE_URL__;

async function request(
  method: string,
  path: string,
  headers: Record<string, string>,
  body?: JsonValue,
): Promise<JsonValue> {
  // Compact JSON; characters outside ASCII are written as themselves.
  const payload = body === undefined ? null : JSON.stringify(body);
  const res = await hostFetch(apiBaseUrl + path, { method, headers, body: payload });
  if (res.ok) {
    // An empty or non-JSON body fails with the JSON reader's own error.
    return res.json();
  }
  const text = await res.text();
  throw new Error(`API error ${res.status}: ${text}`);
}

const json = { 'content-type': 'application/json' };
const bearer = (token: string): Record<string, string> => ({ authorization: `Bearer ${token}` });

export async function login(login: string, password: string): Promise<Session> {
  return (await request('POST', '/auth/login', json, { login, password })) as unknown as Session;
}

/** The answer as it came; callers read only its accessToken and refreshToken. */
export function refreshTokens(refreshToken: string | undefined): Promise<JsonValue> {
  // A session without a refresh token sends an empty object.
  const body: JsonObject = {};
  if (refreshToken !== undefined) body.refreshToken = refreshToken;
  return request('POST', '/auth/refresh', json, body);
}

export async function fetchProducts(accessToken: string, pointId: string): Promise<Product[]> {
  const path = '/products?point_id=' + encodeURIComponent(pointId);
  return (await request('GET', path, bearer(accessToken))) as unknown as Product[];
}

/** Posts one sale exactly as the host listed it; the answer's content is not used. */
export function postSale(accessToken: string, sale: JsonObject): Promise<JsonValue> {
  return request('POST', '/sales', { ...json, ...bearer(accessToken), 'idempotency-key': String(sale.saleUuid) }, sale);
}

export const ApiClient = { login, refreshTokens, fetchProducts, postSale };
