import { describe, expect, it } from 'vitest';

import { GridWindow, nextWindow, offscreenAttribute, rowsInSight, type GridLayout } from './gridWindow';

describe('rowsInSight', () => {
  // Rows of 100 px with gaps of 10: row r spans r*110 to r*110+100.
  const rows = new Float64Array(10).fill(100);
  it.each([
    { top: 0, bottom: 250, first: 0, end: 3 },
    { top: 105, bottom: 215, first: 1, end: 2 }, // starts in a gap, ends in a gap
    { top: 100, bottom: 220, first: 1, end: 2 }, // a row's bottom edge is not in sight
    { top: 990, bottom: 2000, first: 9, end: 10 },
    { top: 1200, bottom: 1500, first: 10, end: 10 }, // below the last row
  ])('$top..$bottom meets rows $first..$end', ({ top, bottom, first, end }) => {
    expect(rowsInSight(rows, 10, top, bottom)).toEqual({ first, end });
  });

  it('takes each row at its own height', () => {
    expect(rowsInSight([100, 300, 100, 100], 10, 400, 500)).toEqual({ first: 1, end: 3 });
  });
});

describe('nextWindow', () => {
  it.each([
    { name: 'a first window', current: null, sight: { first: 10, end: 14 }, want: { first: 6, end: 18 } },
    {
      name: 'kept while the view is half a margin inside',
      current: { first: 6, end: 18 },
      sight: { first: 12, end: 16 },
      want: null,
    },
    {
      name: 'moved when the view nears its end',
      current: { first: 6, end: 18 },
      sight: { first: 13, end: 17 },
      want: { first: 9, end: 21 },
    },
    { name: 'clamped at the top', current: null, sight: { first: 1, end: 5 }, want: { first: 0, end: 9 } },
    { name: 'clamped at the end', current: null, sight: { first: 95, end: 99 }, want: { first: 91, end: 100 } },
    {
      name: 'kept at the end of the grid',
      current: { first: 91, end: 100 },
      sight: { first: 96, end: 100 },
      want: null,
    },
  ])('$name', ({ current, sight, want }) => {
    expect(nextWindow(current, sight, 4, 100)).toEqual(want);
  });
});

// A grid of 6 columns and rows of 100 px with gaps of 12, in a panel that shows 600 px; the grid
// begins 50 px below the panel's top, and scrolling moves it up.
function setUp(count: number) {
  const panel = document.createElement('section');
  const grid = document.createElement('div');
  panel.append(grid);
  document.body.append(panel);
  const fill = (n: number, prefix = 'p') => {
    grid.replaceChildren(
      ...Array.from({ length: n }, (_, i) => {
        const card = document.createElement('button');
        card.className = 'product-card';
        card.dataset.id = `${prefix}${i}`;
        return card;
      }),
    );
  };
  fill(count);
  let scrollTop = 0;
  const laidOut: number[] = [];
  const padding = () => Number.parseFloat(grid.style.paddingTop || '0');
  const shown = () => [...grid.children].filter((c) => !c.hasAttribute(offscreenAttribute));
  const layout: GridLayout = {
    columns() {
      // What would be laid out at this moment.
      laidOut.push(shown().length);
      return 6;
    },
    rowGap: () => 12,
    height: (card) => (card.hasAttribute(offscreenAttribute) ? 0 : 100),
    top(element) {
      const gridTop = 50 - scrollTop;
      if (element === grid) return gridTop;
      const visible = shown();
      const first = [...grid.children].indexOf(visible[0]);
      const index = [...grid.children].indexOf(element);
      return gridTop + padding() + (Math.floor(index / 6) - Math.floor(first / 6)) * 112;
    },
    view: () => ({ top: 0, height: 600 }),
  };
  Object.defineProperty(panel, 'scrollTop', {
    get: () => scrollTop,
    set: (v: number) => {
      scrollTop = v;
    },
  });
  const gridWindow = new GridWindow(panel, grid, layout);
  const scroll = (top: number) => {
    scrollTop = top;
    panel.dispatchEvent(new Event('scroll'));
  };
  const displayedIds = () => shown().map((c) => (c as HTMLElement).dataset.id);
  return { grid, gridWindow, fill, scroll, laidOut, displayedIds, padding };
}

describe('GridWindow', () => {
  it('leaves a grid that fits in its window as it is', () => {
    const { grid, gridWindow, displayedIds } = setUp(40);
    gridWindow.refresh();
    expect(displayedIds()).toHaveLength(40);
    expect(grid.hasAttribute('style')).toBe(false);
  });

  it('lays out the rows near sight only, and pads for the others', () => {
    const { grid, gridWindow, displayedIds, padding, laidOut } = setUp(1000);
    gridWindow.refresh();
    // 167 rows; in sight at the top are rows 0 to 4 (the grid starts 50 px down), so rows 0 to 9
    // are laid out: five more.
    expect(displayedIds()).toEqual(Array.from({ length: 60 }, (_, i) => `p${i}`));
    expect(padding()).toBe(0);
    expect(grid.style.paddingBottom).toBe(`${(167 - 10) * 112}px`);
    // Never more than the first screenful and a little more before the geometry was read.
    expect(Math.max(...laidOut)).toBeLessThanOrEqual(60);
  });

  it('moves the window as the panel scrolls', () => {
    const { gridWindow, displayedIds, padding, scroll } = setUp(1000);
    gridWindow.refresh();
    scroll(112); // rows 0 to 5 in sight: still half a margin inside the window
    expect(displayedIds()).toHaveLength(60);
    scroll(112 * 50); // rows 49 to 54 in sight
    const ids = displayedIds();
    expect(ids[0]).toBe(`p${43 * 6}`);
    expect(ids.at(-1)).toBe(`p${61 * 6 - 1}`);
    expect(padding()).toBe(43 * 112);
    scroll(112 * 500); // past the end: the last rows
    expect(displayedIds().at(-1)).toBe('p999');
  });

  it('hides new cards before the layout is read when the catalogue changes', () => {
    const { gridWindow, fill, displayedIds, scroll, laidOut } = setUp(1000);
    gridWindow.refresh();
    scroll(112 * 50);
    laidOut.length = 0;
    fill(2000, 'q');
    gridWindow.refresh();
    // The window's rows of the new cards, and only those, before and after.
    expect(laidOut[0]).toBeLessThanOrEqual(18 * 6);
    expect(displayedIds()[0]).toBe(`q${43 * 6}`);
    expect(displayedIds()).toHaveLength(18 * 6);
    fill(0);
    gridWindow.refresh();
    expect(displayedIds()).toEqual([]);
  });
});
