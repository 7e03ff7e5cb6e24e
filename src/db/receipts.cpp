/*
 * Saves slip headers and gathers a stored sale with what is known about it for printing.
 * load_receipt first finds the row in sales, then looks up the header, cash, refund link and login
 * one by one, each keyed by a value from that sale. A missing side table or row leaves its fields
 * as they were, and the receipt is still returned.
 */
#include "db/receipts.hpp"

#include "db/sales_queue.hpp"

namespace kassa {

namespace {

constexpr const char* create_headers =
    "CREATE TABLE IF NOT EXISTS receipt_headers (sale_uuid TEXT PRIMARY KEY, company TEXT NOT "
    "NULL, point TEXT NOT NULL, cashier TEXT NOT NULL)";

// Asked before each side query because SQLite cannot prepare a SELECT on a table that does not
// exist.
bool table_exists(sqlite::connection& conn, const char* table) {
    auto stmt = conn.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
    stmt.bind_all(std::string(table));
    return stmt.step();
}

}  // namespace

void create_receipt_headers(sqlite::connection& conn) {
    conn.execute_batch(create_headers);
}

void write_receipt_header(sqlite::connection& conn, const std::string& sale_uuid,
                          const receipt_header& header) {
    // sale_uuid is the primary key, so writing a header again for the same sale replaces the row
    // instead of failing.
    conn.prepare(
            "INSERT OR REPLACE INTO receipt_headers (sale_uuid, company, point, cashier) VALUES "
            "(?1, ?2, ?3, ?4)")
        .bind_all(sale_uuid, header.company, header.point, header.cashier)
        .run();
}

std::optional<stored_receipt> load_receipt(db_state& state,
                                           const std::optional<std::string>& sale_uuid) {
    auto conn = open_connection(state);
    const char* columns =
        "SELECT sale_uuid, timestamp, user_id, device_id, point_id, payment_method, total, "
        "status FROM sales ";
    // Without a name the highest id wins, which is the order of recording and not of the timestamp
    // column.
    auto sales = sale_uuid ? conn.prepare(std::string(columns) + "WHERE sale_uuid = ?1")
                           : conn.prepare(std::string(columns) + "ORDER BY id DESC LIMIT 1");
    // The second query has no ?1, so there is nothing to bind for it.
    if (sale_uuid) {
        sales.bind_all(*sale_uuid);
    }
    auto found = read_queued_sales(conn, sales);
    if (found.empty()) {
        return std::nullopt;
    }
    stored_receipt out;
    out.sale = std::move(found.front());
    if (table_exists(conn, "receipt_headers")) {
        auto h = conn.prepare(
            "SELECT company, point, cashier FROM receipt_headers WHERE sale_uuid = ?1");
        // Uses the uuid of the sale found, since sale_uuid is empty when the last sale was asked
        // for.
        h.bind_all(out.sale.sale_uuid);
        if (h.step()) {
            out.header = receipt_header{h.text(0), h.text(1), h.text(2)};
        }
    }
    if (table_exists(conn, "sale_cash")) {
        auto c = conn.prepare("SELECT received, change FROM sale_cash WHERE sale_uuid = ?1");
        c.bind_all(out.sale.sale_uuid);
        if (c.step()) {
            out.received = c.real(0);
            out.change = c.real(1);
        }
    }
    if (table_exists(conn, "sale_refunds")) {
        // Matches this sale as the refund, so the value read is the original sale's uuid; an
        // ordinary sale has no row here.
        auto r = conn.prepare("SELECT sale_uuid FROM sale_refunds WHERE refund_uuid = ?1");
        r.bind_all(out.sale.sale_uuid);
        if (r.step()) {
            out.refund_of = r.text(0);
        }
    }
    if (table_exists(conn, "cashiers")) {
        // The login is looked up at the time of reading, unlike the header, which was saved for
        // the sale.
        auto c = conn.prepare("SELECT login FROM cashiers WHERE user_id = ?1");
        c.bind_all(out.sale.user_id);
        if (c.step()) {
            out.cashier_login = c.text(0);
        }
    }
    return out;
}

}  // namespace kassa
