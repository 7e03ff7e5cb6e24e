#pragma once

#include "facilities/print/receipt_layout.hpp"

namespace kassa::testing {

// A cash slip with what makes layout hard: long Cyrillic names, a word longer than a line,
// emoji, fractions, and the amount received with the change.
inline receipt::document sample_slip() {
    receipt::document doc;
    doc.company = "ОсОО «Зелвора Трейд Компани Бишкек»";
    doc.point = "Точка продаж № 3, Ошский рынок";
    doc.cashier = "kassir";
    doc.when = "17.12.2026 09:05";
    doc.number = "3F2A9C1B";
    doc.items = {
        {"Молоко 3,2% ультрапастеризованное «Бишкек Сүт» 1 л", 2, 89.9},
        {"Хлеб", 1, 45},
        {"Сыр 🧀 голландский весовой", 0.25, 1240},
        {"Суперпуперкалифрагилистикэкспиалидоциозныйтовар", 3, 10.5},
        {"Торт «Наполеон» 🎂🎉 праздничный с кремом и ягодами, большой", 1, 1890},
    };
    doc.total = 2 * 89.9 + 45 + 0.25 * 1240 + 3 * 10.5 + 1890;
    doc.payment_method = "cash";
    doc.received = 3000;
    doc.change = 3000 - doc.total;
    return doc;
}

// A cash refund of two of the sample's lines, as it is queued: negative quantities and total.
inline receipt::document sample_refund_slip() {
    receipt::document doc = sample_slip();
    doc.when = "17.12.2026 11:40";
    doc.number = "9C0D44E1";
    doc.refund_of = "3F2A9C1B";
    doc.items = {
        {"Молоко 3,2% ультрапастеризованное «Бишкек Сүт» 1 л", -1, 89.9},
        {"Сыр 🧀 голландский весовой", -0.25, 1240},
    };
    doc.total = -(89.9 + 0.25 * 1240);
    doc.received.reset();
    doc.change.reset();
    return doc;
}

}  // namespace kassa::testing
