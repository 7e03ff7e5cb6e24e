// The catalogue grid's cards, kept by the page itself: one element per product, known by the
// product's id, made once, filled again when its product changes and moved when the catalogue's
// order does. The cards are the same elements that `ProductCard` draws. The interface library
// matched a re-ordered list's cards by searching the old cards one by one for each card out of
// place, which for 10,000 products froze the page for about a second when the first sync put the
// cached catalogue (sorted by name) into the back office's order; moving the elements themselves
// takes a few tens of milliseconds. A click on a card reaches the grid, which hands the card's
// product on. While a card is pressed the cards stay as they are: a card moved away between the
// press and the release would make the release land on another card, and the engine would then
// click nothing. The new catalogue is put in place just after the release.
//
// A card's photo is set when the card is displayed (it is then in or near sight), and those of the
// cards just beyond the displayed ones a little later, a few hundred per task, so that a scroll
// finds them set. A card that has never been near sight has no photo's address yet: it would be
// fetched only near sight anyway (the images load lazily), and the engine keeps about 1.5 KiB for
// each address set, some 15 MiB for 10,000 cards that the cashier may never scroll to. Setting them
// all at once is not an option either: the engine reads a picture given as a data address (the
// placeholder, and the photos some back offices send) as soon as its address is set, at 70–250 µs
// a card here.
import { formatSom } from './money';
import type { Product } from '../core/types';
import { cardPhoto } from './ProductCard';

interface Entry {
  card: HTMLButtonElement;
  product: Product;
  /** The photo's address is still to be set. */
  photoPending: boolean;
}

/** Photos set per task for the cards that are not in sight. */
export const photosPerTask = 250;

/** A product's card: its photo (or the placeholder, loaded lazily), name and price. */
export function makeCard(product: Product, withPhoto = true): HTMLButtonElement {
  const card = document.createElement('button');
  card.className = 'product-card';
  const img = document.createElement('img');
  // Lazy before the source is set, so that the load is put off from the start.
  img.loading = 'lazy';
  img.decoding = 'async';
  if (withPhoto) img.src = cardPhoto(product);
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

function refill({ card, photoPending }: Entry, was: Product, product: Product): void {
  const [img, name, price] = card.children as unknown as [HTMLImageElement, HTMLElement, HTMLElement];
  if (!photoPending && cardPhoto(was) !== cardPhoto(product)) img.src = cardPhoto(product);
  if (was.name !== product.name) {
    img.alt = product.name;
    name.textContent = product.name;
  }
  if (was.price !== product.price) price.textContent = formatSom(product.price);
}

export class CardList {
  private entries = new Map<string, Entry>();
  /** The cards in the grid's order. */
  private order: Entry[] = [];
  private readonly byCard = new WeakMap<Element, Entry>();
  /** Cards beyond the displayed ones whose photo is to be set, from `pendingAt` on. */
  private pending: Entry[] = [];
  private pendingAt = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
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
  ) {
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
    if (this.refillInPlace(products)) {
      this.onShown();
      return;
    }
    const next: Entry[] = [];
    const kept = new Map<string, Entry>();
    for (const product of products) {
      // An id seen twice gets a card of its own for each time.
      let key = product.id;
      for (let n = 1; kept.has(key); n++) key = `${product.id}\u0000${n}`;
      let entry = this.entries.get(key);
      if (entry === undefined) {
        entry = { card: makeCard(product, false), product, photoPending: true };
        this.byCard.set(entry.card, entry);
      } else if (entry.product !== product) {
        refill(entry, entry.product, product);
        entry.product = product;
      }
      kept.set(key, entry);
      next.push(entry);
    }
    for (const [key, entry] of this.entries) if (!kept.has(key)) entry.card.remove();
    this.entries = kept;
    this.order = next;
    let at: ChildNode | null = this.grid.firstChild;
    for (const { card } of next) {
      if (card === at) at = at.nextSibling;
      else this.grid.insertBefore(card, at);
    }
    this.onShown();
  }

  /**
   * The photos of the grid's cards `from` to `to` (not included), now: they are displayed. Those of
   * as many cards again on each side follow, a few hundred per task.
   */
  showPhotos(from: number, to: number): void {
    const cards = this.grid.children;
    const end = Math.min(to, cards.length);
    for (let i = from; i < end; i++) {
      const entry = this.byCard.get(cards[i]);
      if (entry !== undefined) this.setPhoto(entry);
    }
    const span = Math.max(0, end - from);
    const near: Entry[] = [];
    for (const [first, last] of [
      [end, Math.min(cards.length, end + span)],
      [Math.max(0, from - span), from],
    ]) {
      for (let i = first; i < last; i++) {
        const entry = this.byCard.get(cards[i]);
        if (entry?.photoPending === true) near.push(entry);
      }
    }
    // The cards near the last displayed ones replace any still waiting near earlier ones.
    this.pending = near;
    this.pendingAt = 0;
    if (near.length > 0 && this.timer === null) this.timer = setTimeout(this.setSomePhotos, 0);
  }

  dispose(): void {
    this.grid.removeEventListener('click', this.onClick);
    this.grid.removeEventListener('pointerdown', this.onPress);
    for (const type of ['pointerup', 'pointercancel', 'blur']) window.removeEventListener(type, this.onRelease);
    if (this.releaseTimer !== null) clearTimeout(this.releaseTimer);
    this.releaseTimer = null;
    this.held = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.pending = [];
    this.pendingAt = 0;
  }

  /**
   * When `products` are the products of the cards as they stand, by id and in order, fills again the
   * cards whose product changed and says true; otherwise does nothing. A new price list for 10,000
   * products then touches only the changed cards and makes nothing to throw away.
   */
  private refillInPlace(products: readonly Product[]): boolean {
    const order = this.order;
    if (order.length !== products.length) return false;
    for (let i = 0; i < order.length; i++) if (order[i].product.id !== products[i].id) return false;
    for (let i = 0; i < order.length; i++) {
      const entry = order[i];
      if (entry.product === products[i]) continue;
      refill(entry, entry.product, products[i]);
      entry.product = products[i];
    }
    return true;
  }

  private setPhoto(entry: Entry): void {
    if (!entry.photoPending) return;
    entry.photoPending = false;
    (entry.card.firstElementChild as HTMLImageElement).src = cardPhoto(entry.product);
  }

  private readonly setSomePhotos = () => {
    this.timer = null;
    let set = 0;
    while (set < photosPerTask && this.pendingAt < this.pending.length) {
      const entry = this.pending[this.pendingAt++];
      if (!entry.photoPending || !entry.card.isConnected) continue;
      this.setPhoto(entry);
      set++;
    }
    if (this.pendingAt < this.pending.length) {
      this.timer = setTimeout(this.setSomePhotos, 0);
    } else {
      this.pending = [];
      this.pendingAt = 0;
    }
  };
}
