#include "db/upload_schedule.hpp"

#include <utility>

#include "db/sales_queue.hpp"

namespace kassa {

void create_upload_schedule(sqlite::connection& conn) {
    // Keyed by the sale: looking a sale's schedule up is an index lookup without another index.
    conn.execute_batch(
        "CREATE TABLE IF NOT EXISTS sale_retry (sale_uuid TEXT PRIMARY KEY, failures INTEGER NOT "
        "NULL, next_attempt_at INTEGER NOT NULL) WITHOUT ROWID;");
}

std::vector<local_sale> get_upload_batch(db_state& state, std::int64_t limit, std::int64_t now_ms) {
    auto conn = open_connection(state);
    // No schedule lies further ahead than the longest wait: one that does was made by a clock
    // that has since been set back, and is due now rather than after the difference.
    auto sales = conn.prepare(
        "SELECT s.sale_uuid, s.timestamp, s.user_id, s.device_id, s.point_id, s.payment_method, "
        "s.total, s.status FROM sales s LEFT JOIN sale_retry r ON r.sale_uuid = s.sale_uuid "
        "WHERE s.status = 'pending' OR (s.status = 'failed' AND (r.next_attempt_at IS NULL OR "
        "r.next_attempt_at <= ?2 OR r.next_attempt_at > ?2 + ?3)) ORDER BY s.status = 'failed', "
        "s.id LIMIT ?1");
    sales.bind_all(limit, now_ms, last_retry_delay_ms);
    return read_queued_sales(conn, sales);
}

void mark_sale_refused(db_state& state, const std::string& sale_uuid, const std::string& reason,
                       std::int64_t now_ms) {
    auto conn = open_connection(state);
    sqlite::transaction tx(conn);
    conn.prepare("UPDATE sales SET status='failed', error_reason=?2 WHERE sale_uuid = ?1")
        .bind_all(sale_uuid, reason)
        .run();
    // The n-th refusal waits first * 2^(n-1), at most `last`.
    conn.prepare(
            "INSERT INTO sale_retry (sale_uuid, failures, next_attempt_at) SELECT ?1, 1, ?2 + ?3 "
            "WHERE EXISTS (SELECT 1 FROM sales WHERE sale_uuid = ?1) ON CONFLICT (sale_uuid) DO "
            "UPDATE SET failures = failures + 1, next_attempt_at = ?2 + min(?4, ?3 * (1 << "
            "min(failures, 12)))")
        .bind_all(sale_uuid, now_ms, first_retry_delay_ms, last_retry_delay_ms)
        .run();
    tx.commit();
}

}  // namespace kassa
