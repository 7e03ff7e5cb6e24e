// Values that cross the command bridge: plain JSON, never `any`.
export type JsonValue = null | boolean | number | string | JsonValue[] | JsonObject;
export interface JsonObject {
  [key: string]: JsonValue;
}

export interface Product {
  id: string;
  sku: string;
  name: string;
  category: string;
  price: number;
  photoUrl?: string | null;
  updatedAt: string;
  [key: string]: JsonValue | undefined;
}

export interface CartLine {
  productId: string;
  name: string;
  unitPrice: number;
  qty: number;
}

export interface LocalSale {
  saleUuid: string;
  timestamp: string;
  userId: string;
  deviceId: string;
  pointId: string;
  paymentMethod: string;
  total: number;
  status: string;
  lines: CartLine[];
}

// The sign-in answer, kept whole: keys beyond these stay in the record.
export interface Session {
  accessToken: string;
  refreshToken?: string;
  userId: string;
  pointId: string;
  pointName?: string;
  companyName?: string;
  companyLogoUrl?: string;
  [key: string]: JsonValue | undefined;
}

export type NetworkStatus = 'online' | 'offline' | 'syncing';
