/*
 * Checks cash amounts, and stores or reads a sale together with the cash received for it.
 * insert_cash_sale settles the sums before it opens a connection, so a refused payment never
 * reaches the database. The sale then goes through write_pending_sale and its cash into a side
 * row, which get_sale looks up again by sale_uuid.
 */
#include "db/sale_cash.hpp"

#include <utility>
#include <vector>

#include "db/receipts.hpp"
#include "db/sales_queue.hpp"

namespace kassa {

money::tyiyn check_cash_amount(double amount, const std::string& what) {
    const auto tyiyn = money::to_tyiyn(amount);
    // Written as !(amount >= 0) because every comparison with NaN is false: amount < 0 would let
    // NaN past this test.
    if (!tyiyn || !(amount >= 0) || amount > max_cash_amount) {
        throw sqlite::error(what + ": сумма должна быть от 0 до " + money::text(money::max_tyiyn) +
                            " сом");
    }
    return *tyiyn;
}

void create_sale_cash(sqlite::connection& conn) {
    conn.execute_batch(
        "CREATE TABLE IF NOT EXISTS sale_cash (sale_uuid TEXT PRIMARY KEY, received REAL NOT "
        "NULL, change REAL NOT NULL) WITHOUT ROWID;");
}

cash_tender insert_cash_sale(db_state& state, const local_sale& sale, double received,
                             const std::optional<receipt_header>& header) {
    const money::tyiyn taken = check_cash_amount(received, "Получено");
    const auto total = money::to_tyiyn(sale.total);
    if (!total) {
        throw sqlite::error("Итого: сумма должна быть от " + money::text(-money::max_tyiyn) +
                            " до " + money::text(money::max_tyiyn) + " сом");
    }
    // Compared in whole tyiyn, so float noise cannot refuse an exact payment. For 120.50 due and
    // 200 received, 20000 - 12050 leaves 7950, a change of 79.50.
    if (*total > taken) {
        throw sqlite::error("Не хватает " + money::text(*total - taken) + " сом");
    }
    const cash_tender tender{received, money::to_som(taken - *total)};
    auto conn = open_connection(state);
    sqlite::transaction tx(conn);
    write_pending_sale(conn, sale);
    if (header) {
        write_receipt_header(conn, sale.sale_uuid, *header);
    }
    // The side row in a savepoint of its own: whatever becomes of it, the sale is kept.
    conn.execute_batch("SAVEPOINT sale_cash;");
    try {
        conn.prepare("INSERT INTO sale_cash (sale_uuid, received, change) VALUES (?1, ?2, ?3)")
            .bind_all(sale.sale_uuid, tender.received, tender.change)
            .run();
        conn.execute_batch("RELEASE sale_cash;");
    } catch (const sqlite::error&) {
        // ROLLBACK TO undoes the insert but leaves the savepoint open; RELEASE closes it, so the
        // outer transaction can go on to commit the sale.
        conn.execute_batch("ROLLBACK TO sale_cash; RELEASE sale_cash;");
    }
    tx.commit();
    return tender;
}

std::optional<stored_sale> get_sale(db_state& state, const std::string& sale_uuid) {
    auto conn = open_connection(state);
    auto found = read_sale(conn, sale_uuid);
    if (!found) {
        return std::nullopt;
    }
    stored_sale out{std::move(*found), std::nullopt};
    auto cash = conn.prepare("SELECT received, change FROM sale_cash WHERE sale_uuid = ?1");
    cash.bind_all(sale_uuid);
    // Without a side row the sale is still returned, with cash left std::nullopt.
    if (cash.step()) {
        out.cash = cash_tender{cash.real(0), cash.real(1)};
    }
    return out;
}

}  // namespace kassa
