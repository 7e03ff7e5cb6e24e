// One product of the catalogue as a card: its photo (or the placeholder), name and price. A click
// puts it on the receipt. A card is drawn again only when its product object or the handler
// changes: a refreshed catalogue keeps the objects of the products that did not change.
import { memo } from './memo';

import { formatSom } from './money';
import { placeholderImage } from './placeholder';
import type { Product } from '../core/types';

/** A text that is there: a string, not empty. */
export function present(text: string | null | undefined): text is string {
  return typeof text === 'string' && text !== '';
}

/** The picture a product's card shows: its photo, or the placeholder when it has none. */
export function cardPhoto(product: Product): string {
  return present(product.photoUrl) ? product.photoUrl : placeholderImage;
}

export const ProductCard = memo(function ProductCard({
  product,
  onAddToCart,
}: {
  product: Product;
  onAddToCart: (product: Product) => void;
}) {
  return (
    <button class="product-card" onClick={() => onAddToCart(product)}>
      <img src={cardPhoto(product)} alt={product.name} loading="lazy" decoding="async" />
      <div class="name">{product.name}</div>
      <div class="price">{formatSom(product.price)}</div>
    </button>
  );
});
