import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { Product } from '../core/types';
import { CardList, makeCard } from './cardList';
import { ProductCard } from './ProductCard';

afterEach(cleanup);

const product = (id: string, extra: Partial<Product> = {}): Product => ({
  id,
  sku: `SKU-${id}`,
  name: `Товар ${id}`,
  category: 'Разное',
  price: 10,
  updatedAt: '2026-11-01T09:00:00.000Z',
  ...extra,
});

// An element as a tree of tags, sorted attributes and texts: the order of attributes aside.
function tree(node: Node): unknown {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent;
  const element = node as Element;
  return {
    tag: element.tagName,
    attributes: [...element.attributes].map((a) => `${a.name}=${a.value}`).sort(),
    children: [...element.childNodes].map(tree),
  };
}

describe('makeCard', () => {
  it.each([
    { what: 'a photo', p: product('a', { photoUrl: 'https://cdn.test/a.png', price: 12.5 }) },
    { what: 'an empty photo', p: product('b', { photoUrl: '', price: 0.125 }) },
    { what: 'a null photo', p: product('c', { photoUrl: null }) },
    { what: 'no photo key', p: product('d', { name: 'Соль <крупная> & "морская"' }) },
  ])('makes the card the component draws, with $what', ({ p }) => {
    const { container } = render(<ProductCard product={p} onAddToCart={() => {}} />);
    expect(tree(makeCard(p))).toEqual(tree(container.firstElementChild!));
  });
});

describe('CardList', () => {
  function setUp() {
    const grid = document.createElement('div');
    document.body.append(grid);
    const added = vi.fn<(p: Product) => void>();
    const list = new CardList(grid, added);
    const names = () => [...grid.children].map((c) => c.querySelector('.name')?.textContent);
    return { grid, list, added, names };
  }

  it('keeps each product its card as the order changes, and drops the cards of products gone', () => {
    const { grid, list, names } = setUp();
    const [a, b, c, d] = ['a', 'b', 'c', 'd'].map((id) => product(id));
    list.show([a, b, c, d]);
    const cards = new Map([...grid.children].map((card, i) => [['a', 'b', 'c', 'd'][i], card]));
    list.show([d, b, a]);
    expect(names()).toEqual(['Товар d', 'Товар b', 'Товар a']);
    expect([...grid.children]).toEqual([cards.get('d'), cards.get('b'), cards.get('a')]);
    list.show([c, a, d, b]);
    expect(names()).toEqual(['Товар c', 'Товар a', 'Товар d', 'Товар b']);
    expect(grid.children[0]).not.toBe(cards.get('c')); // made anew after it was dropped
    expect(grid.children[1]).toBe(cards.get('a'));
    list.show([]);
    expect(grid.children).toHaveLength(0);
  });

  it('fills a card again when its product changes, and hands the new product to a click', () => {
    const { grid, list, added } = setUp();
    const before = product('a', { photoUrl: 'https://cdn.test/a.png' });
    list.show([before, product('b')]);
    const card = grid.children[0];
    const after = { ...before, name: 'Сок', price: 99.5, photoUrl: null };
    list.show([after, product('b')]);
    list.showPhotos(0, 1);
    expect(grid.children[0]).toBe(card);
    expect(tree(card)).toEqual(tree(makeCard(after)));
    fireEvent.click(card.querySelector('.name')!);
    expect(added).toHaveBeenCalledWith(after);
    // Moved after it was filled in place, it is still the same card with the new product.
    list.show([product('b'), after]);
    expect(grid.children[1]).toBe(card);
    expect(tree(card)).toEqual(tree(makeCard(after)));
  });

  it('sets the photos of displayed cards at once, of as many again on each side a few hundred per task, and no others', () => {
    vi.useFakeTimers();
    try {
      const { grid, list } = setUp();
      const many = Array.from({ length: 2000 }, (_, i) => product(`m${i}`, { photoUrl: `https://cdn.test/${i}.png` }));
      list.show(many);
      const withPhoto = () =>
        [...grid.querySelectorAll('img')].flatMap((img, i) => (img.hasAttribute('src') ? [i] : []));
      const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);
      vi.runAllTimers();
      expect(withPhoto()).toEqual([]);
      list.showPhotos(1000, 1300);
      expect(withPhoto()).toEqual(range(1000, 1300));
      expect(grid.querySelectorAll('img')[1005].getAttribute('src')).toBe('https://cdn.test/1005.png');
      vi.advanceTimersToNextTimer();
      expect(withPhoto()).toEqual(range(1000, 1550));
      vi.runAllTimers();
      expect(withPhoto()).toEqual(range(700, 1600));
      // A scroll on: only the cards near the new range follow, those near the old one wait no more.
      list.showPhotos(1600, 1650);
      list.showPhotos(100, 110);
      vi.runAllTimers();
      expect(withPhoto()).toEqual([...range(90, 120), ...range(700, 1650)]);
      expect(tree(grid.children[1649])).toEqual(tree(makeCard(many[1649])));
      // Near the ends, what there is.
      list.showPhotos(1990, 2000);
      list.showPhotos(0, 5);
      vi.runAllTimers();
      expect(withPhoto()).toEqual([...range(0, 10), ...range(90, 120), ...range(700, 1650), ...range(1990, 2000)]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps the cards in place while one is pressed, so that its click still counts', () => {
    vi.useFakeTimers();
    try {
      const grid = document.createElement('div');
      document.body.append(grid);
      const added = vi.fn<(p: Product) => void>();
      const shown = vi.fn();
      const list = new CardList(grid, added, shown);
      const [a, b, c] = ['a', 'b', 'c'].map((id) => product(id));
      list.show([a, b, c]);
      expect(shown).toHaveBeenCalledTimes(1);
      const pressed = grid.children[0];
      fireEvent.pointerDown(pressed.querySelector('.name')!);
      list.show([c, b, a]); // the first sync's order arrives meanwhile
      expect(grid.children[0]).toBe(pressed);
      expect(shown).toHaveBeenCalledTimes(1);
      fireEvent.pointerUp(window);
      fireEvent.click(pressed);
      expect(added).toHaveBeenCalledWith(a);
      vi.runAllTimers();
      expect([...grid.children].map((card) => card.querySelector('.name')?.textContent)).toEqual([
        'Товар c',
        'Товар b',
        'Товар a',
      ]);
      expect(shown).toHaveBeenCalledTimes(2);
      // A press elsewhere holds nothing back.
      fireEvent.pointerDown(grid);
      list.show([a, b, c]);
      expect(grid.children[0].querySelector('.name')?.textContent).toBe('Товар a');
      list.dispose();
    } finally {
      vi.useRealTimers();
    }
  });

  it('gives an id that comes twice a card for each time', () => {
    const { grid, list, added, names } = setUp();
    const first = product('a');
    const second = product('a', { name: 'Другой' });
    list.show([first, product('b'), second]);
    expect(names()).toEqual(['Товар a', 'Товар b', 'Другой']);
    fireEvent.click(grid.children[2]);
    expect(added).toHaveBeenCalledWith(second);
  });

  it('answers clicks on its own cards only, until it is disposed', () => {
    const { grid, list, added } = setUp();
    list.show([product('a')]);
    const stranger = document.createElement('div');
    stranger.className = 'muted';
    grid.append(stranger);
    fireEvent.click(stranger);
    expect(added).not.toHaveBeenCalled();
    list.dispose();
    fireEvent.click(grid.children[0]);
    expect(added).not.toHaveBeenCalled();
  });
});
