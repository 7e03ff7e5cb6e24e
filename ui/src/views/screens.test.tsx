import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { placeholderImage } from './placeholder';
import { createSearchStore } from '../keyboard/searchStore';
import type { CartLine, NetworkStatus, Product, Session, Tender } from '../core/types';
import { tyiyn } from '../core/money';
import { LoginScreen } from './LoginScreen';
import { firstCards, SalesScreen, type SalesScreenProps } from './SalesScreen';
import { firstMatches, matchesChunk } from './SearchLayer';

afterEach(cleanup);

// Element kind and classes of each child, e.g. "div.logo.fallback".
function shape(element: Element | null): string[] {
  return [...(element?.children ?? [])].map((c) =>
    [c.tagName.toLowerCase(), ...[...c.classList].map((k) => `.${k}`)].join(''),
  );
}

describe('sign-in screen', () => {
  function renderLogin(errorText = '') {
    const handlers = { onLoginInput: vi.fn(), onPasswordInput: vi.fn(), onSignIn: vi.fn() };
    render(<LoginScreen loginInput="kassir" passwordInput="secret" errorText={errorText} {...handlers} />);
    return handlers;
  }

  it('shows the card in order, with masked password and no form', () => {
    renderLogin();
    const root = document.body.firstElementChild!;
    expect(shape(root)).toEqual(['main.login-screen']);
    const card = document.querySelector('main.login-screen > div.login-card')!;
    expect(shape(card)).toEqual(['h1', 'p', 'input', 'input', 'button']);
    expect(card.querySelector('h1')?.textContent).toBe('Zelvora Касса');
    expect(card.querySelector('p')?.textContent).toBe('Вход сотрудника точки продаж');
    const [login, password] = card.querySelectorAll('input');
    expect([login.type, login.placeholder, login.value]).toEqual(['text', 'Логин', 'kassir']);
    expect([password.type, password.placeholder, password.value]).toEqual(['password', 'Пароль', 'secret']);
    expect(card.querySelector('button')?.textContent).toBe('Войти');
    expect(document.querySelector('form')).toBeNull();
  });

  it('shows the error last on the card and passes edits and the click on', () => {
    const handlers = renderLogin('Error: API error 401: denied');
    const card = document.querySelector('.login-card')!;
    expect(shape(card).at(-1)).toBe('div.error');
    expect(card.lastElementChild?.textContent).toBe('Error: API error 401: denied');
    const [login, password] = card.querySelectorAll('input');
    fireEvent.input(login, { target: { value: 'k2' } });
    fireEvent.input(password, { target: { value: 'p2' } });
    fireEvent.click(card.querySelector('button')!);
    expect(handlers.onLoginInput).toHaveBeenCalledWith('k2');
    expect(handlers.onPasswordInput).toHaveBeenCalledWith('p2');
    expect(handlers.onSignIn).toHaveBeenCalledTimes(1);
  });
});

describe('sales screen', () => {
  const session: Session = {
    accessToken: 'a',
    userId: 'u',
    pointId: 'p',
    pointName: 'Точка №1',
    companyName: 'Zelvora Trade',
    companyLogoUrl: 'https://cdn.test/logo.png',
  };
  const products: Product[] = [
    {
      id: 'p1',
      sku: 's1',
      name: 'Сок',
      category: 'c',
      price: 12.5,
      photoUrl: 'https://cdn.test/juice.png',
      updatedAt: 'x',
    },
    { id: 'p2', sku: 's2', name: 'Вода', category: 'c', price: 0.125, photoUrl: '', updatedAt: 'x' },
    { id: 'p3', sku: 's3', name: 'Соль', category: 'c', price: 3, updatedAt: 'x' },
  ];
  const cart: CartLine[] = [
    { productId: 'p2', name: 'Вода', unitPrice: 0.1, qty: 3 },
    { productId: 'p1', name: 'Сок', unitPrice: 12.5, qty: 2 },
  ];

  function renderSales(overrides: Partial<SalesScreenProps> = {}) {
    const props: SalesScreenProps = {
      session,
      products,
      cart,
      networkStatus: 'online',
      errorText: '',
      total: tyiyn(25.3),
      onAddToCart: vi.fn(),
      onClearCart: vi.fn(),
      onCheckout: vi.fn(),
      onSignOut: vi.fn(),
      ...overrides,
    };
    render(<SalesScreen {...props} />);
    return props;
  }

  it('lays out the top bar, panels and actions in order', () => {
    renderSales();
    expect(shape(document.body.firstElementChild)).toEqual(['main.pos-layout']);
    expect(shape(document.querySelector('.pos-layout'))).toEqual([
      'header.topbar',
      'section.left-panel',
      'aside.right-panel',
    ]);
    expect(shape(document.querySelector('.topbar'))).toEqual(['div.company', 'div.network.online', 'button.ghost']);
    expect(shape(document.querySelector('.company'))).toEqual(['img.logo', 'div']);
    const logo = document.querySelector('img.logo') as HTMLImageElement;
    expect([logo.getAttribute('src'), logo.alt]).toEqual(['https://cdn.test/logo.png', 'logo']);
    expect(shape(document.querySelector('.company > div'))).toEqual(['div.company-name', 'div.point-name']);
    expect(document.querySelector('.company-name')?.textContent).toBe('Zelvora Trade');
    expect(document.querySelector('.point-name')?.textContent).toBe('Точка №1');
    expect(document.querySelector('.ghost')?.textContent).toBe('Выйти');
    expect(shape(document.querySelector('.left-panel'))).toEqual(['h2', 'div.products-grid']);
    expect(document.querySelector('.left-panel h2')?.textContent).toBe('Товары');
    expect(shape(document.querySelector('.right-panel'))).toEqual(['h2', 'div.cart-lines', 'div.total', 'div.actions']);
    expect(document.querySelector('.right-panel h2')?.textContent).toBe('Текущий чек');
    expect(shape(document.querySelector('.actions'))).toEqual(['button.danger', 'button', 'button']);
    expect([...document.querySelectorAll('.actions button')].map((b) => b.textContent)).toEqual([
      'Очистить',
      'Оплата наличными',
      'Оплата картой',
    ]);
    expect(document.querySelectorAll('button[disabled]')).toHaveLength(0);
  });

  it('shows each product card with photo or placeholder, lazy loading and price', () => {
    const props = renderSales();
    const cards = [...document.querySelectorAll('.products-grid > button.product-card')];
    expect(cards.map((c) => shape(c))).toEqual(Array(3).fill(['img', 'div.name', 'div.price']));
    expect(
      cards.map((c) => {
        const img = c.querySelector('img')!;
        return [img.getAttribute('src'), img.alt, img.getAttribute('loading'), c.querySelector('.price')?.textContent];
      }),
    ).toEqual([
      ['https://cdn.test/juice.png', 'Сок', 'lazy', '12.50 сом'],
      [placeholderImage, 'Вода', 'lazy', '0.13 сом'],
      [placeholderImage, 'Соль', 'lazy', '3.00 сом'],
    ]);
    fireEvent.click(cards[1]);
    expect(props.onAddToCart).toHaveBeenCalledWith(products[1]);
  });

  it('shows the receipt lines and the total', () => {
    renderSales();
    const lines = [...document.querySelectorAll('.cart-lines > div.cart-line')];
    expect(lines.map((l) => shape(l))).toEqual([
      ['span', 'span', 'span'],
      ['span', 'span', 'span'],
    ]);
    expect(lines.map((l) => [...l.children].map((s) => s.textContent))).toEqual([
      ['Вода', 'x3', '0.30'],
      ['Сок', 'x2', '25.00'],
    ]);
    expect(document.querySelector('.cart-lines .muted')).toBeNull();
    expect(document.querySelector('.total')?.textContent).toBe('Итого: 25.30 сом');
  });

  it.each<[string, Tender | null, string[], string[]]>([
    [
      'the change, large, with the cash taken and what it paid beneath',
      { received: tyiyn(500), change: tyiyn(270.1) },
      ['div.change', 'div', 'div'],
      ['Сдача: 270.10 сом', 'Получено: 500.00 сом', 'Оплачено: 229.90 сом'],
    ],
    [
      'an amount short: one line, no change',
      { received: tyiyn(50), missing: tyiyn(41) },
      [],
      ['Получено: 50.00 сом · Не хватает: 41.00 сом'],
    ],
    ['a payment with no amount: nothing', null, [], []],
  ])('shows after a payment %s', (_case, tender, inside, texts) => {
    renderSales({ cart: [], total: tyiyn(0), tender });
    const panel = shape(document.querySelector('.right-panel'));
    const block = document.querySelector('.right-panel > .tender');
    if (tender === null) {
      expect(panel).toEqual(['h2', 'div.cart-lines', 'div.total', 'div.actions']);
      expect(block).toBeNull();
      return;
    }
    // Under the total, above the buttons.
    expect(panel.slice(2, 4)).toEqual(['div.total', 'change' in tender ? 'div.tender' : 'div.tender.short']);
    expect(shape(block)).toEqual(inside);
    expect(inside.length === 0 ? [block?.textContent] : [...block!.children].map((c) => c.textContent)).toEqual(texts);
  });

  it('shows a weighing with its weight, unit price and amount, each weighing a line of its own', () => {
    const cheese = { productId: 'p7', name: 'Сыр', unitPrice: 1240 };
    renderSales({
      cart: [
        { ...cheese, qty: 1.25, weighed: true, key: 'p7#1' },
        { ...cheese, qty: 2, weighed: true, key: 'p7#2' },
        { ...cheese, qty: 0.5 }, // read back from the host: the mark lost, the fraction tells
        { ...cheese, qty: 3 },
      ],
      selected: 'p7#2',
    });
    expect([...document.querySelectorAll('.cart-line')].map((l) => [...l.children].map((s) => s.textContent))).toEqual([
      ['Сыр', '1.250 x 1240.00', '1550.00'],
      ['Сыр', '2.000 x 1240.00', '2480.00'],
      ['Сыр', '0.500 x 1240.00', '620.00'],
      ['Сыр', 'x3', '3720.00'],
    ]);
    expect(document.querySelectorAll('.cart-line.selected')).toHaveLength(1);
    expect(document.querySelector('.cart-line.selected span:nth-child(2)')?.textContent).toBe('2.000 x 1240.00');
  });

  it('shows the empty texts, the monogram and no point name when they are missing', () => {
    renderSales({
      session: { accessToken: 'a', userId: 'u', pointId: 'p', companyName: 'Z', companyLogoUrl: '' },
      products: [],
      cart: [],
      total: tyiyn(0),
    });
    expect(shape(document.querySelector('.company'))).toEqual(['div.logo.fallback', 'div']);
    expect(document.querySelector('.logo.fallback')?.textContent).toBe('ZL');
    expect(document.querySelector('.point-name')?.textContent).toBe('');
    expect(shape(document.querySelector('.products-grid'))).toEqual(['div.muted']);
    expect(document.querySelector('.products-grid .muted')?.textContent).toBe(
      'Товары не загружены. Проверьте интернет и перезайдите в приложение.',
    );
    expect(shape(document.querySelector('.cart-lines'))).toEqual(['div.muted']);
    expect(document.querySelector('.cart-lines .muted')?.textContent).toBe('Товаров пока нет');
    expect(document.querySelector('.total')?.textContent).toBe('Итого: 0.00 сом');
  });

  it.each<[NetworkStatus, string]>([
    ['online', '🟢 Online'],
    ['offline', '🔴 Offline'],
    ['syncing', '🟡 Syncing'],
  ])('shows the %s indicator', (networkStatus, text) => {
    renderSales({ networkStatus });
    const indicator = document.querySelector('.topbar > div:nth-child(2)')!;
    expect([...indicator.classList]).toEqual(['network', networkStatus]);
    expect(indicator.textContent).toBe(text);
  });

  it('puts the error banner between the top bar and the panels', () => {
    renderSales({ errorText: 'db not initialized' });
    expect(shape(document.querySelector('.pos-layout'))).toEqual([
      'header.topbar',
      'div.error.banner',
      'section.left-panel',
      'aside.right-panel',
    ]);
    expect(document.querySelector('.banner')?.textContent).toBe('db not initialized');
  });

  it('draws the first screenful of a large catalogue at once and every card, in order, just after', async () => {
    const many = Array.from({ length: 3 * firstCards + 5 }, (_, i) => ({
      ...products[0],
      id: `m-${i}`,
      name: `Товар ${i}`,
    }));
    renderSales({ products: many });
    const names = () => [...document.querySelectorAll('.products-grid .product-card .name')].map((n) => n.textContent);
    expect(names()).toEqual(many.slice(0, firstCards).map((p) => p.name));
    await waitFor(() => expect(names()).toHaveLength(many.length));
    expect(names()).toEqual(many.map((p) => p.name));
  });

  it('passes the buttons to their actions', () => {
    const props = renderSales();
    const [clear, cash, card] = document.querySelectorAll('.actions button');
    fireEvent.click(clear);
    fireEvent.click(cash);
    fireEvent.click(card);
    fireEvent.click(document.querySelector('.ghost')!);
    expect(props.onClearCart).toHaveBeenCalledTimes(1);
    expect(vi.mocked(props.onCheckout).mock.calls).toEqual([['cash'], ['card']]);
    expect(props.onSignOut).toHaveBeenCalledTimes(1);
  });

  it('shows a selection, the parked count and the parked list only while they carry information', () => {
    renderSales();
    const plain = document.body.innerHTML;
    cleanup();
    renderSales({ selected: null, parkedCount: 0, parkedList: null });
    expect(document.body.innerHTML).toBe(plain);
    cleanup();

    const now = new Date();
    const receipts = [
      { id: 4, parkedAt: new Date(2026, 0, 5, 9, 7).toISOString(), lineCount: 3, total: 120.5 },
      { id: 7, parkedAt: now.toISOString(), lineCount: 1, total: 0.125 },
    ];
    renderSales({ selected: 'p1', parkedCount: 2, parkedList: { receipts, chosen: 1 } });
    expect([...document.querySelectorAll('.cart-line.selected span')].map((e) => e.textContent)).toEqual([
      'Сок',
      'x2',
      '25.00',
    ]);
    expect(shape(document.querySelector('.topbar'))).toEqual([
      'div.company',
      'div.network.online',
      'div.parked',
      'button.ghost',
    ]);
    expect(document.querySelector('.parked')?.textContent).toBe('Отложено: 2');
    expect(shape(document.querySelector('.parked-list'))).toEqual([
      'h2',
      'div.parked-receipt',
      'div.parked-receipt.selected',
    ]);
    const rows = [...document.querySelectorAll('.parked-receipt')].map((row) =>
      [...row.querySelectorAll('span')].map((e) => e.textContent),
    );
    const time = (d: Date) => `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
    expect(rows).toEqual([
      [`05.01 09:07`, '3 поз.', '120.50 сом'],
      [time(now), '1 поз.', '0.13 сом'],
    ]);
  });

  describe('with the search layer', () => {
    const names = (selector: string) =>
      [...document.querySelectorAll<HTMLElement>(`${selector} .product-card`)].map(
        (c) => c.querySelector('.name')?.textContent,
      );

    it('keeps the screen as it is until something is typed or a code is missed, and back after', () => {
      const search = createSearchStore();
      search.setCatalogue(products);
      renderSales();
      const plain = document.body.innerHTML;
      cleanup();
      const props = renderSales({ search });
      expect(document.body.innerHTML).toBe(plain);
      const grid = document.querySelector('.left-panel')!.innerHTML;

      act(() => search.type('со'));
      expect(names('.search-results')).toEqual(['Сок', 'Соль']);
      expect(shape(document.querySelector('.pos-layout'))).toEqual([
        'header.topbar',
        'section.left-panel',
        'aside.right-panel',
        'div.search-results',
        'div.search-query',
      ]);
      expect(document.querySelector('.search-query')?.textContent).toBe('сонайдено: 2');
      // The catalogue's grid underneath is not touched.
      expect(document.querySelector('.left-panel')!.innerHTML).toBe(grid);
      act(() => search.type('ль'));
      expect(names('.search-results')).toEqual(['Соль']);
      fireEvent.click(document.querySelector('.search-results .product-card')!);
      expect(vi.mocked(props.onAddToCart).mock.calls.map(([p]) => p.name)).toEqual(['Соль']);
      act(() => search.backspace());
      expect(document.querySelector('.search-query .query')?.textContent).toBe('сол');
      act(() => search.clear());
      expect(document.body.innerHTML).toBe(plain);

      act(() => void search.scan('0000'));
      expect(document.querySelector('.scan-miss .code')?.textContent).toBe('0000');
      expect(document.querySelector('.search-results')).toBeNull();
      expect(names('.products-grid')).toHaveLength(3);
    });

    it('shows the quantity keyed for the next product in the query element', () => {
      const search = createSearchStore();
      search.setCatalogue(products);
      renderSales({ search });
      act(() => {
        search.type('3');
        search.keyQuantity();
      });
      expect(document.querySelector('.search-query')?.textContent).toBe('× 3');
      act(() => {
        search.type('0,5');
        search.keyQuantity();
      });
      expect(document.querySelector('.search-query')?.textContent).toBe('× 0.500');
      act(() => {
        search.type('3');
        search.keyQuantity();
      });
      expect(document.querySelector('.search-results')).toBeNull();
      act(() => search.type('со'));
      expect(shape(document.querySelector('.search-query'))).toEqual(['span.quantity', 'span.query', 'span.matches']);
      act(() => void search.takeQuantity());
      expect(document.querySelector('.search-query')?.textContent).toBe('сонайдено: 2');
      act(() => {
        search.clear();
        search.type('0');
        search.keyQuantity();
      });
      expect(document.querySelector('.search-query')).toBeNull();
      expect(document.querySelector('.scan-miss')?.textContent).toBe('Количество от 1 до 9999: 0');
    });

    it('draws a screenful of many matches with the keystroke, and more as the cashier scrolls', () => {
      const many = Array.from({ length: firstMatches + matchesChunk + 5 }, (_, i) => ({
        ...products[0],
        id: `m-${i}`,
        name: `Мёд №${i}`,
      }));
      const search = createSearchStore();
      search.setCatalogue(many);
      renderSales({ search, products: many });
      act(() => search.type('мед'));
      expect(names('.search-results')).toEqual(many.slice(0, firstMatches).map((p) => p.name));
      const scroll = () => act(() => void fireEvent.scroll(document.querySelector('.search-results')!));
      scroll();
      expect(names('.search-results')).toHaveLength(firstMatches + matchesChunk);
      scroll();
      scroll();
      expect(names('.search-results')).toEqual(many.map((p) => p.name));
      // A new query starts again from the first screenful.
      act(() => {
        search.clear();
        search.type('№1');
      });
      expect(names('.search-results')).toHaveLength(firstMatches);
      expect(names('.search-results')[0]).toBe('Мёд №1');
    });
  });
});

describe('placeholder image', () => {
  it('is an inline 140×100 SVG reading NO IMAGE', () => {
    expect(placeholderImage.startsWith('data:image/svg+xml,')).toBe(true);
    const svg = new DOMParser().parseFromString(
      decodeURIComponent(placeholderImage.slice('data:image/svg+xml,'.length)),
      'image/svg+xml',
    );
    const root = svg.documentElement;
    expect([root.getAttribute('width'), root.getAttribute('height')]).toEqual(['140', '100']);
    expect(svg.querySelector('rect')?.getAttribute('fill')).toBe('#232a35');
    const text = svg.querySelector('text')!;
    expect(text.textContent).toBe('NO IMAGE');
    expect(
      ['x', 'y', 'text-anchor', 'dominant-baseline', 'font-family', 'font-size', 'fill'].map((a) =>
        text.getAttribute(a),
      ),
    ).toEqual(['50%', '50%', 'middle', 'middle', 'Arial', '12', '#99a2b0']);
  });
});
