// Only the cards in and near sight are laid out. The grid keeps one card per product in the page,
// in the catalogue's order; a card out of sight carries `offscreenAttribute` and is not displayed
// (styles.css), and the grid's padding stands for the rows hidden above and below, so the panel
// scrolls as far as it would with every card laid out. In this engine a laid-out card costs about
// 14 KiB and every change of the grid lays all displayed cards out again, so a catalogue of
// 10,000 cards would take some 140 MiB and slow every frame that touches the grid.
//
// Row heights differ (a name of one line or two), so each row's height is noted when it has been
// laid out and stands in for it while it is hidden; rows never laid out count as the first rows'
// average. When hidden rows above the view are shown and their height differs from what stood for
// them, the panel is scrolled by the difference, so that what the cashier sees does not move.

export const offscreenAttribute = 'data-offscreen';

/** Cards laid out before the grid's geometry is known (the first screenful and a little more). */
export const cardsBeforeMeasure = 60;

/** Rows `first` to `end` (not included). */
export interface RowSpan {
  first: number;
  end: number;
}

/** The rows that the span from `top` to `bottom` (in the grid's own coordinates) meets. */
export function rowsInSight(heights: ArrayLike<number>, gap: number, top: number, bottom: number): RowSpan {
  let first = heights.length;
  let end = heights.length;
  let y = 0;
  for (let r = 0; r < heights.length; r++) {
    const rowBottom = y + heights[r];
    if (first === heights.length && rowBottom > top) first = r;
    if (y >= bottom) {
      end = r;
      break;
    }
    y = rowBottom + gap;
  }
  return { first: Math.min(first, end), end };
}

/**
 * The rows to lay out with `sight` in view: `margin` rows beyond it on each side, kept as they are
 * while the view stays at least half a margin inside them; null when `current` may stay.
 */
export function nextWindow(current: RowSpan | null, sight: RowSpan, margin: number, rows: number): RowSpan | null {
  const half = Math.ceil(margin / 2);
  if (
    current !== null &&
    current.first <= Math.max(0, sight.first - half) &&
    current.end >= Math.min(rows, sight.end + half)
  ) {
    return null;
  }
  return { first: Math.max(0, sight.first - margin), end: Math.min(rows, sight.end + margin) };
}

/** What the window reads of the laid-out page; the page itself in the program. */
export interface GridLayout {
  /** Columns of the grid as laid out; 0 when it is not laid out. */
  columns(grid: HTMLElement): number;
  /** The gap between rows, px. */
  rowGap(grid: HTMLElement): number;
  /** A laid-out card's height: its row's, as a grid item is stretched to its row. */
  height(card: Element): number;
  /** The grid's top edge in the viewport, px. */
  top(element: Element): number;
  /** What the panel shows: the top of its inside in the viewport and its height, px. */
  view(panel: HTMLElement): { top: number; height: number };
}

export const pageLayout: GridLayout = {
  columns(grid) {
    const tracks = getComputedStyle(grid).gridTemplateColumns;
    return tracks === 'none' ? 0 : tracks.split(' ').filter((t) => t !== '').length;
  },
  rowGap(grid) {
    return Number.parseFloat(getComputedStyle(grid).rowGap) || 0;
  },
  height(card) {
    return card.getBoundingClientRect().height;
  },
  top(element) {
    return element.getBoundingClientRect().top;
  },
  view(panel) {
    return { top: panel.getBoundingClientRect().top + panel.clientTop, height: panel.clientHeight };
  },
};

export class GridWindow {
  private columns = 0;
  private gap = 0;
  private heights = new Float64Array(0);
  private estimate = 0;
  /** Cards displayed: indices `from` to `to` (not included); every other card is hidden. */
  private displayed: { from: number; to: number } | null = null;
  /** The rows laid out, once the geometry is known. */
  private shown: RowSpan | null = null;
  private padding = '';
  private readonly onScroll = () => this.update(false);
  private readonly observer: ResizeObserver | null;

  constructor(
    private readonly panel: HTMLElement,
    private readonly grid: HTMLElement,
    private readonly layout: GridLayout = pageLayout,
    /** Told of the cards displayed (`from` to `to`, not included) each time they change. */
    private readonly onDisplay: (from: number, to: number) => void = () => {},
  ) {
    panel.addEventListener('scroll', this.onScroll, { passive: true });
    // A new size keeps the cards as they are: the window is placed again if its rows change.
    this.observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => this.update(false)) : null;
    this.observer?.observe(panel);
  }

  /** The grid's cards changed (added, removed or moved): each is placed again. */
  refresh(): void {
    this.update(true);
  }

  dispose(): void {
    this.panel.removeEventListener('scroll', this.onScroll);
    this.observer?.disconnect();
  }

  private cards(): HTMLCollection | null {
    const cards = this.grid.children;
    return cards.length > 0 && cards[0].classList.contains('product-card') ? cards : null;
  }

  private update(cardsChanged: boolean): void {
    const cards = this.cards();
    if (cards === null) {
      this.displayed = null;
      this.shown = null;
      this.setPadding('');
      return;
    }
    if (cardsChanged) {
      // Before anything is read from the layout: the new cards must not all be laid out first.
      const guess =
        this.shown !== null && this.columns > 0
          ? { from: this.shown.first * this.columns, to: this.shown.end * this.columns }
          : { from: 0, to: cardsBeforeMeasure };
      this.display(cards, guess, true);
    }
    const columns = this.layout.columns(this.grid);
    if (columns === 0) return;
    const rows = Math.ceil(cards.length / columns);
    const placeAll = this.takeColumns(columns, rows) || cardsChanged;
    if (!this.measureRows(cards, rows, placeAll)) return;

    const view = this.layout.view(this.panel);
    const gridTop = this.layout.top(this.grid);
    const top = view.top - gridTop;
    const sight = rowsInSight(this.heights, this.gap, top, top + view.height);
    const margin = Math.max(2, sight.end - sight.first);
    // While the view stays well inside the rows laid out, a scroll changes nothing.
    const next = nextWindow(placeAll ? null : this.shown, sight, margin, rows);
    if (next === null) return;

    // The first card in sight keeps its place on the screen.
    const anchorIndex = sight.first * columns;
    const anchor = !placeAll && this.isDisplayed(anchorIndex) ? cards[anchorIndex] : null;
    const anchorTop = anchor === null ? 0 : this.layout.top(anchor);

    this.place(cards, next, rows, columns);
    if (anchor !== null) {
      const moved = this.layout.top(anchor) - anchorTop;
      if (Math.abs(moved) >= 0.5) this.panel.scrollTop += moved;
    }
  }

  /** A new number of columns or rows starts the rows' heights again; true when it did. */
  private takeColumns(columns: number, rows: number): boolean {
    if (columns === this.columns && rows === this.heights.length) return false;
    this.columns = columns;
    this.gap = this.layout.rowGap(this.grid);
    this.heights = new Float64Array(rows);
    this.shown = null;
    return true;
  }

  /**
   * Measures the rows laid out (the first time, to estimate the others by; after that unless all
   * are to be placed again) and gives each row not measured the estimate. False while nothing
   * can be measured yet.
   */
  private measureRows(cards: HTMLCollection, rows: number, placeAll: boolean): boolean {
    const laidOut = this.laidOutRows(rows);
    if (this.estimate === 0) {
      this.measure(cards, laidOut);
      let sum = 0;
      for (let r = laidOut.first; r < laidOut.end; r++) sum += this.heights[r];
      this.estimate = laidOut.end > laidOut.first ? sum / (laidOut.end - laidOut.first) : 0;
      if (this.estimate === 0) return false;
    } else if (!placeAll) {
      this.measure(cards, laidOut);
    }
    for (let r = 0; r < rows; r++) if (this.heights[r] === 0) this.heights[r] = this.estimate;
    return true;
  }

  /** Lays out the rows of `next`, the others stood in for by the padding, and measures them. */
  private place(cards: HTMLCollection, next: RowSpan, rows: number, columns: number): void {
    // Only the cards between the old range and the new can change: when the cards themselves
    // changed, every one was placed above.
    const whole = next.first === 0 && next.end >= rows;
    this.display(
      cards,
      whole ? { from: 0, to: cards.length } : { from: next.first * columns, to: next.end * columns },
      false,
    );
    this.shown = next;
    if (whole) {
      this.setPadding('');
    } else {
      let above = 0;
      for (let r = 0; r < next.first; r++) above += this.heights[r] + this.gap;
      let below = 0;
      for (let r = next.end; r < rows; r++) below += this.heights[r] + this.gap;
      this.setPadding(`padding-top: ${above}px; padding-bottom: ${below}px;`);
    }
    this.measure(cards, next);
  }

  /** The rows whose cards are laid out now. */
  private laidOutRows(rows: number): RowSpan {
    if (this.shown !== null) return { first: this.shown.first, end: Math.min(this.shown.end, rows) };
    const to = this.displayed === null ? rows * this.columns : this.displayed.to;
    return { first: 0, end: Math.min(rows, Math.ceil(to / this.columns)) };
  }

  private isDisplayed(index: number): boolean {
    return this.displayed !== null && index >= this.displayed.from && index < this.displayed.to;
  }

  private measure(cards: HTMLCollection, span: RowSpan): void {
    for (let r = span.first; r < span.end; r++) {
      const card = cards[r * this.columns];
      if (card === undefined) break;
      const height = this.layout.height(card);
      if (height > 0) this.heights[r] = height;
    }
  }

  /** Cards `from` to `to` displayed, the others hidden; `all`: every card is checked. */
  private display(cards: HTMLCollection, range: { from: number; to: number }, all: boolean): void {
    const previous = this.displayed;
    const begin = all || previous === null ? 0 : Math.min(previous.from, range.from);
    const end = all || previous === null ? cards.length : Math.min(cards.length, Math.max(previous.to, range.to));
    for (let i = begin; i < end; i++) {
      const hide = i < range.from || i >= range.to;
      const card = cards[i];
      if (card.hasAttribute(offscreenAttribute) !== hide) card.toggleAttribute(offscreenAttribute, hide);
    }
    this.displayed = range;
    this.onDisplay(range.from, Math.min(range.to, cards.length));
  }

  private setPadding(style: string): void {
    if (style === this.padding) return;
    this.padding = style;
    if (style === '') this.grid.removeAttribute('style');
    else this.grid.setAttribute('style', style);
  }
}
