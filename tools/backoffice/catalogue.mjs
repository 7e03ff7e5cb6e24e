// Demo data of the fake back office: cashiers and the catalogue of their sales points.
// The credentials below are the fake server's own sample accounts, printed in demo mode.

export const demoUsers = [
  {
    login: 'kassir',
    password: 'demo123',
    profile: {
      userId: 'usr-0001',
      pointId: 'pt-001',
      pointName: 'Точка №1 — ЦУМ',
      companyName: 'ОсОО «Зелвора»',
      companyLogoUrl: svgDataUrl('#1f7a4d', 'Z'),
      userName: 'Айгуль Асанова',
    },
  },
  {
    // A second cashier whose point identifier needs escaping in a query and who has no logo.
    login: 'kassir2',
    password: 'demo456',
    profile: {
      userId: 'usr-0002',
      pointId: 'Точка 1/A',
      pointName: 'Точка 1/A — Ош базар',
      companyName: 'ОсОО «Зелвора»',
      userName: 'Бакыт Токтогулов',
    },
  },
];

function svgDataUrl(colour, letter) {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">` +
    `<rect width="64" height="64" rx="12" fill="${colour}"/>` +
    `<text x="32" y="42" font-size="28" text-anchor="middle" fill="#fff" font-family="sans-serif">${letter}</text>` +
    `</svg>`;
  return 'data:image/svg+xml;base64,' + Buffer.from(svg, 'utf8').toString('base64');
}

// name, category, price; photo: 'svg' (inline picture), 'none' (key absent) or 'null'.
const rows = [
  ['Хлеб белый «Нан»', 'Хлеб', 35, 'svg'],
  ['Лепёшка тандырная', 'Хлеб', 25, 'svg'],
  ['Батон нарезной', 'Хлеб', 42.5, 'none'],
  ['Молоко 3,2% 1 л', 'Молочные продукты', 89.9, 'svg'],
  ['Кефир 2,5% 0,5 л', 'Молочные продукты', 54.5, 'null'],
  ['Айран 0,5 л', 'Молочные продукты', 45, 'svg'],
  ['Сметана 20% 200 г', 'Молочные продукты', 72.3, 'none'],
  ['Творог 9% 180 г', 'Молочные продукты', 98, 'svg'],
  ['Масло сливочное 82,5%', 'Молочные продукты', 185.75, 'null'],
  ['Курут солёный', 'Молочные продукты', 15, 'svg'],
  ['Сахар 1 кг', 'Бакалея', 78, 'svg'],
  ['Рис «Узген» 1 кг', 'Бакалея', 145.5, 'svg'],
  ['Гречка 900 г', 'Бакалея', 112, 'none'],
  ['Мука высший сорт 2 кг', 'Бакалея', 130, 'null'],
  ['Макароны «Рожки» 400 г', 'Бакалея', 58.9, 'svg'],
  ['Масло подсолнечное 1 л', 'Бакалея', 165, 'svg'],
  ['Соль поваренная 1 кг', 'Бакалея', 19.99, 'none'],
  ['Чай чёрный «Пиала» 100 г', 'Напитки', 95, 'svg'],
  ['Чай зелёный 100 г', 'Напитки', 88.4, 'null'],
  ['Вода «Арашан» 1,5 л', 'Напитки', 40, 'svg'],
  ['Максым «Шоро» 0,5 л', 'Напитки', 35.5, 'svg'],
  ['Чалап 1 л', 'Напитки', 55, 'none'],
  ['Сок яблочный 1 л', 'Напитки', 120.25, 'svg'],
  ['Кофе растворимый 95 г', 'Напитки', 349, 'null'],
  ['Яблоки, 1 кг', 'Овощи и фрукты', 85, 'svg'],
  ['Картофель, 1 кг', 'Овощи и фрукты', 32.4, 'svg'],
  ['Лук репчатый, 1 кг', 'Овощи и фрукты', 28, 'none'],
  ['Морковь, 1 кг', 'Овощи и фрукты', 30.6, 'svg'],
  ['Помидоры, 1 кг', 'Овощи и фрукты', 140, 'null'],
  ['Колбаса варёная 400 г', 'Мясо и колбасы', 265.9, 'svg'],
  ['Сосиски молочные 500 г', 'Мясо и колбасы', 239, 'none'],
  ['Яйца куриные, 10 шт.', 'Мясо и колбасы', 129.5, 'svg'],
  ['Печенье «Юбилейное»', 'Сладости', 67.8, 'svg'],
  ['Шоколад молочный 90 г', 'Сладости', 110, 'null'],
  ['Боорсок 300 г', 'Сладости', 75, 'svg'],
  ['Мыло хозяйственное', 'Хозтовары', 39.95, 'none'],
  ['Спички, 10 коробков', 'Хозтовары', 22, 'svg'],
];

const colours = ['#e07a5f', '#3d405b', '#81b29a', '#f2cc8f', '#6d597a', '#355070', '#b56576'];

// The catalogue of one sales point: the same goods everywhere, identifiers made per point.
export function demoCatalogue(pointId) {
  const prefix = pointId === 'pt-001' ? 'p' : 'q';
  return rows.map(([name, category, price, photo], i) => {
    const id = `${prefix}-${String(i + 1).padStart(4, '0')}`;
    const product = {
      id,
      sku: `SKU-${String(1000 + i)}`,
      name,
      category,
      price,
    };
    if (photo === 'svg') product.photoUrl = svgDataUrl(colours[i % colours.length], name.slice(0, 1));
    if (photo === 'null') product.photoUrl = null;
    product.updatedAt = new Date(Date.UTC(2026, 10, 1 + (i % 28), 9, i % 60)).toISOString();
    if (i % 5 === 0) product.stock = 10 + i; // an extra key the client must tolerate
    return product;
  });
}

// A catalogue of `count` products for load measurements: the demo goods over and over, each copy
// with its own id, SKU and name.
export function largeCatalogue(pointId, count) {
  const base = demoCatalogue(pointId);
  const prefix = pointId === 'pt-001' ? 'p' : 'q';
  return Array.from({ length: count }, (_, i) => {
    const product = { ...base[i % base.length] };
    product.id = `${prefix}-${String(i + 1).padStart(6, '0')}`;
    product.sku = `SKU-${100000 + i}`;
    product.name = `${product.name} №${i + 1}`;
    return product;
  });
}
