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
    expect(grid.children[0]).toBe(card);
    expect(tree(card)).toEqual(tree(makeCard(after)));
    fireEvent.click(card.querySelector('.name')!);
    expect(added).toHaveBeenCalledWith(after);
  });

  it('has in the page only the cards it is told to place, made as they come and let go as they leave', () => {
    const grid = document.createElement('div');
    document.body.append(grid);
    const added = vi.fn<(p: Product) => void>();
    const many = Array.from({ length: 600 }, (_, i) => product(`m${i}`, { photoUrl: `https://cdn.test/${i}.png` }));
    const list = new CardList(grid, added, () => {}, 12);
    const names = () => [...grid.children].map((c) => c.querySelector('.name')?.textContent);
    list.show(many);
    expect(list.count()).toBe(600);
    expect(names()).toEqual(many.slice(0, 12).map((p) => p.name));
    const first = grid.children[0];

    list.place(400, 410);
    expect(names()).toEqual(many.slice(400, 410).map((p) => p.name));
    expect(first.isConnected).toBe(false);
    expect(tree(grid.children[5])).toEqual(tree(makeCard(many[405])));
    expect(list.card(405)).toBe(grid.children[5]);
    expect(list.card(0)).toBeUndefined();
    fireEvent.click(grid.children[5]);
    expect(added).toHaveBeenCalledWith(many[405]);

    // Back: the first cards are made again; the window's overlap keeps its cards.
    const kept = grid.children[0];
    list.place(395, 405);
    expect(names()).toEqual(many.slice(395, 405).map((p) => p.name));
    expect(grid.children[5]).toBe(kept);
    // A catalogue that changes under the window: its place in the list, not the product, decides.
    list.show(many.slice(100));
    expect(names()).toEqual(many.slice(495, 505).map((p) => p.name));
    list.show(many.slice(0, 398));
    expect(names()).toEqual(many.slice(395, 398).map((p) => p.name));
    expect(list.card(398)).toBeUndefined();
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
