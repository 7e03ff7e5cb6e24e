import { afterEach, expect, test, vi } from 'vitest';

import type { JsonObject, JsonValue, Product } from '../core/types';

afterEach(async () => {
  (await import('./bridge')).setTransport(undefined);
  vi.resetModules();
});

function product(id: string, price: number): Product {
  return { id, sku: id, name: id, category: 'c', price, photoUrl: null, updatedAt: 't' };
}

test('a cache read that a write overtook does not decide what the cache holds', async () => {
  const { setTransport } = await import('./bridge');
  const { cacheProducts, getProducts } = await import('./hostCommands');
  const writes: JsonObject[] = [];
  let readAnswer!: (value: JsonValue) => void;
  setTransport({
    send: (name, args) => {
      if (name === 'get_products') return new Promise((resolve) => (readAnswer = resolve));
      writes.push(args);
      return Promise.resolve(null);
    },
  });
  const older = [product('a', 1)];
  const newer = [product('a', 2)];
  // The read has left the host with the older catalogue when the newer one is written.
  const read = getProducts();
  await cacheProducts(newer);
  readAnswer(older);
  await read;
  await cacheProducts(newer);
  expect(writes).toEqual([{ products: newer }]);
});
