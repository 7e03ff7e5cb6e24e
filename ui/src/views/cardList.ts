// The catalogue grid's cards, kept by the page itself: one entry per product, known by the
// product's id, in the catalogue's order. Only the cards the grid window places are in the page
// (`place`, see gridWindow.ts): a card is made when it comes into the window, filled again when
// its product changes while it is there, and let go when it leaves. The interface library matched
// a re-ordered list's cards by searching the old cards one by one for each card out of place,
// which for 10,000 products froze the page for about a second when the first sync put the cached
// catalogue (sorted by name) into the back office's order; the entries are matched by id instead,
// and only the cards in the page are moved. A click on a card reaches the grid, which hands the
// card's product on. While a card is pressed the cards stay as they are: a card moved away between
// the press and the release would make the release land on another card, and the engine would
// then click nothing. The new catalogue is put in place just after the release.
//
// A card's photo is set when the card is made: the engine reads a picture given as a data address
// (the placeholder, and the photos some back offices send) as soon as its address is set, at
// 70–250 µs a card here, which for the hundred-odd cards of a window is a few milliseconds.
import { formatSom } from './money';
import type { Product } from '../core/types';
import type { CardSource } from './gridWindow';
import { cardPhoto } from './ProductCard';

interface Entry {
  product: Product;
  /** Its card, while it is in the page. */
  card: HTMLButtonElement | null;
  /** Its place in the catalogue; -1 once its product has gone. */
  index: number;
}

/** A product's card: its photo (or the placeholder, loaded lazily), name and price. */
export function makeCard(product: Product): HTMLButtonElement {
  const card = document.createElement('button');
  card.className = 'product-card';
  const img = document.createElement('img');
  // Lazy before the source is set, so that the load is put off from the start.
  img.loading = 'lazy';
  img.decoding = 'async';
  img.src = cardPhoto(product);
  img.alt = product.name;
  const name = document.createElement('div');
  name.className = 'name';
  name.textContent = product.name;
  const price = document.createElement('div');
  price.className = 'price';
  price.textContent = formatSom(product.price);
  card.append(img, name, price);
  return card;
}

function refill(card: HTMLButtonElement, was: Product, product: Product): void {
  const [img, name, price] = card.children as unknown as [HTMLImageElement, HTMLElement, HTMLElement];
  if (cardPhoto(was) !== cardPhoto(product)) img.src = cardPhoto(product);
  if (was.name !== product.name) {
    img.alt = product.name;
    name.textContent = product.name;
  }
  if (was.price !== product.price) price.textContent = formatSom(product.price);
}

export class CardList implements CardSource {
  private entries: Entry[] = [];
  private byKey = new Map<string, Entry>();
  private readonly byCard = new WeakMap<Element, Entry>();
  /** The entries whose cards are in the page: `from` to `to` (not included). */
  private from = 0;
  private to: number;
  /** A card is pressed; `held` is the catalogue to show once it is let go. */
  private pressed = false;
  private held: readonly Product[] | null = null;
  private releaseTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly onPress = (event: Event) => {
    if (event.target instanceof Element && event.target.closest('.product-card') !== null) this.pressed = true;
  };
  private readonly onRelease = () => {
    if (!this.pressed) return;
    this.pressed = false;
    // After the click that this release makes has been handled.
    if (this.held !== null && this.releaseTimer === null) this.releaseTimer = setTimeout(this.showHeld, 0);
  };
  private readonly showHeld = () => {
    this.releaseTimer = null;
    const held = this.held;
    if (held === null || this.pressed) return;
    this.held = null;
    this.show(held);
  };
  private readonly onClick = (event: Event) => {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const card = target.closest('.product-card');
    const entry = card === null || card.parentElement !== this.grid ? undefined : this.byCard.get(card);
    if (entry !== undefined) this.onAddToCart(entry.product);
  };

  constructor(
    private readonly grid: HTMLElement,
    private readonly onAddToCart: (product: Product) => void,
    /** Told each time the grid's cards have changed. */
    private readonly onShown: () => void = () => {},
    /** The cards in the page until `place` says otherwise: the first `firstPlaced`. */
    firstPlaced = Number.POSITIVE_INFINITY,
  ) {
    this.to = firstPlaced;
    grid.addEventListener('click', this.onClick);
    grid.addEventListener('pointerdown', this.onPress);
    for (const type of ['pointerup', 'pointercancel', 'blur']) window.addEventListener(type, this.onRelease);
  }

  /**
   * The grid's cards become `products`, in order; a card whose product is the same stays as it is.
   * While a card is pressed, only once it is let go.
   */
  show(products: readonly Product[]): void {
    if (this.pressed) {
      this.held = products;
      return;
    }
    this.held = null;
    const next: Entry[] = [];
    const kept = new Map<string, Entry>();
    for (const product of products) {
      // An id seen twice gets a card of its own for each time.
      let key = product.id;
      for (let n = 1; kept.has(key); n++) key = `${product.id}\u0000${n}`;
      let entry = this.byKey.get(key);
      if (entry === undefined) {
        entry = { product, card: null, index: 0 };
      } else if (entry.product !== product) {
        if (entry.card !== null) refill(entry.card, entry.product, product);
        entry.product = product;
      }
      entry.index = next.length;
      kept.set(key, entry);
      next.push(entry);
    }
    for (const [key, entry] of this.byKey) if (!kept.has(key)) entry.index = -1;
    this.byKey = kept;
    this.entries = next;
    this.update();
    this.onShown();
  }

  count(): number {
    return this.entries.length;
  }

  card(index: number): Element | undefined {
    return index >= this.from && index < this.to ? (this.entries[index]?.card ?? undefined) : undefined;
  }

  place(from: number, to: number): void {
    this.from = from;
    this.to = to;
    this.update();
  }

  dispose(): void {
    this.grid.removeEventListener('click', this.onClick);
    this.grid.removeEventListener('pointerdown', this.onPress);
    for (const type of ['pointerup', 'pointercancel', 'blur']) window.removeEventListener(type, this.onRelease);
    if (this.releaseTimer !== null) clearTimeout(this.releaseTimer);
    this.releaseTimer = null;
    this.held = null;
  }

  /** The page's cards become those of entries `from` to `to`, in order. */
  private update(): void {
    const from = Math.min(this.from, this.entries.length);
    const to = Math.min(this.to, this.entries.length);
    // Cards that left the window, or whose product has gone, leave the page and are let go.
    for (const child of [...this.grid.children]) {
      const entry = this.byCard.get(child);
      if (entry === undefined || (entry.index >= from && entry.index < to && entry.card === child)) continue;
      child.remove();
      if (entry.card === child) entry.card = null;
    }
    let at: ChildNode | null = this.grid.firstChild;
    for (let i = from; i < to; i++) {
      const entry = this.entries[i];
      let card = entry.card;
      if (card === null) {
        card = makeCard(entry.product);
        entry.card = card;
        this.byCard.set(card, entry);
      }
      if (card === at) at = at.nextSibling;
      else this.grid.insertBefore(card, at);
    }
  }
}
