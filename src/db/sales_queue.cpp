/*
 * Keeps sales and their lines in two tables joined by sale_uuid, and tracks the upload through the
 * status column. A sale enters as 'pending'; get_pending_sales offers it until mark_sale_synced
 * takes it out, and mark_sale_failed keeps it in with a reason. Both read paths go through
 * read_queued_sales, which takes columns by position, so their SELECT lists must keep the same
 * order.
 */
#include "db/sales_queue.hpp"

#include <utility>

#include "db/receipts.hpp"

namespace kassa {

// The status is always written as 'pending', whatever sale.status holds. A sale_uuid already
// stored breaks the UNIQUE constraint at the first insert, before any line is added. Without the
// caller's transaction, a failing line would leave the sale stored with only part of its lines.
void write_pending_sale(sqlite::connection& conn, const local_sale& sale) {
    conn.prepare(
            "INSERT INTO sales (sale_uuid, timestamp, user_id, device_id, point_id, "
            "payment_method, total, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending')")
        .bind_all(sale.sale_uuid, sale.timestamp, sale.user_id, sale.device_id, sale.point_id,
                  sale.payment_method, sale.total)
        .run();
    auto insert_line = conn.prepare(
        "INSERT INTO sale_lines (sale_uuid, product_id, name, unit_price, qty) VALUES (?1, ?2, "
        "?3, ?4, ?5)");
    for (const auto& line : sale.lines) {
        insert_line.bind_all(sale.sale_uuid, line.product_id, line.name, line.unit_price, line.qty)
            .run();
    }
}

void insert_pending_sale(db_state& state, const local_sale& sale,
                         const std::optional<receipt_header>& header) {
    auto conn = open_connection(state);
    // Declared after conn, so it is destroyed first, while the connection it works on is still
    // open.
    sqlite::transaction tx(conn);
    write_pending_sale(conn, sale);
    if (header) {
        write_receipt_header(conn, sale.sale_uuid, *header);
    }
    tx.commit();
}

// The caller prepares and binds `sales`; this function only steps it. A sale without rows in
// sale_lines is returned with an empty list.
std::vector<local_sale> read_queued_sales(sqlite::connection& conn, sqlite::statement& sales) {
    // Prepared once for the whole call, reset for each sale.
    auto lines = conn.prepare(
        "SELECT product_id, name, unit_price, qty FROM sale_lines WHERE sale_uuid = ?1");
    std::vector<local_sale> out;
    while (sales.step()) {
        local_sale sale;
        sale.sale_uuid = sales.text(0);
        sale.timestamp = sales.text(1);
        sale.user_id = sales.text(2);
        sale.device_id = sales.text(3);
        sale.point_id = sales.text(4);
        sale.payment_method = sales.text(5);
        sale.total = sales.real(6);
        sale.status = sales.text(7);
        lines.bind_all(sale.sale_uuid);
        while (lines.step()) {
            sale.lines.push_back({lines.text(0), lines.text(1), lines.real(2), lines.real(3)});
        }
        out.push_back(std::move(sale));
    }
    return out;
}

std::optional<local_sale> read_sale(sqlite::connection& conn, const std::string& sale_uuid) {
    auto sales = conn.prepare(
        "SELECT sale_uuid, timestamp, user_id, device_id, point_id, payment_method, total, "
        "status FROM sales WHERE sale_uuid = ?1");
    sales.bind_all(sale_uuid);
    // The query has no status filter, so a synced sale is found too. sale_uuid is UNIQUE, which
    // leaves at most one row, and front() is the whole result.
    auto found = read_queued_sales(conn, sales);
    if (found.empty()) {
        return std::nullopt;
    }
    return std::move(found.front());
}

std::vector<local_sale> get_pending_sales(db_state& state, std::optional<std::int64_t> limit) {
    auto conn = open_connection(state);
    auto sales = conn.prepare(
        "SELECT sale_uuid, timestamp, user_id, device_id, point_id, payment_method, total, "
        "status FROM sales WHERE status IN ('pending','failed') ORDER BY id ASC LIMIT ?1");
    // With 120 sales waiting and no limit given, the 50 with the lowest ids come back. SQLite
    // takes a negative LIMIT as no limit.
    sales.bind_all(limit.value_or(default_pending_limit));
    return read_queued_sales(conn, sales);
}

queue_summary get_queue_summary(db_state& state) {
    auto conn = open_connection(state);
    // INDEXED BY makes the prepare fail, instead of scanning the table, if sales_waiting is
    // missing or cannot serve the query; the WHERE must keep matching that partial index's
    // condition. Three pending and two failed sales give waiting 5, failed 2. On an empty queue
    // SUM is NULL, which COALESCE turns into 0, and MIN is NULL, so there is no oldest timestamp.
    auto stmt = conn.prepare(
        "SELECT COUNT(*), COALESCE(SUM(status = 'failed'), 0), MIN(timestamp) FROM sales "
        "INDEXED BY sales_waiting WHERE status IN ('pending','failed')");
    queue_summary out;
    if (stmt.step()) {
        out.waiting = stmt.integer(0);
        out.failed = stmt.integer(1);
        out.oldest_timestamp = stmt.optional_text(2);
    }
    return out;
}

void mark_sale_synced(db_state& state, const std::string& sale_uuid) {
    auto conn = open_connection(state);
    // One transaction for both statements, so a sale never ends up synced with its retry row left
    // behind. An unknown sale_uuid matches no rows and raises no error.
    sqlite::transaction tx(conn);
    conn.prepare("UPDATE sales SET status='synced', error_reason=NULL WHERE sale_uuid = ?1")
        .bind_all(sale_uuid)
        .run();
    // A synced sale is never offered again: its retry schedule (see upload_schedule.hpp) goes.
    conn.prepare("DELETE FROM sale_retry WHERE sale_uuid = ?1").bind_all(sale_uuid).run();
    tx.commit();
}

// Replaces the reason of an earlier failure and leaves the sale_retry row alone. A single UPDATE
// is atomic by itself, so no explicit transaction is opened.
void mark_sale_failed(db_state& state, const std::string& sale_uuid, const std::string& reason) {
    auto conn = open_connection(state);
    conn.prepare("UPDATE sales SET status='failed', error_reason=?2 WHERE sale_uuid = ?1")
        .bind_all(sale_uuid, reason)
        .run();
}

}  // namespace kassa
