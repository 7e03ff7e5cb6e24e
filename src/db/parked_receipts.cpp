/*
 * Stores set-aside carts as rows, the cart lines as one JSON text, so that listing reads the saved
 * count and total without parsing. Parking and the replacement in a take share insert_receipt,
 * which works on the caller's connection and so inside its transaction, if one is open. Taking
 * rebuilds the receipt from what its delete returns. The table must already exist, as only
 * create_parked_receipts makes it.
 */
#include "db/parked_receipts.hpp"

#include <exception>
#include <utility>

namespace kassa {

namespace {

// Lines of 2 at 10.5 and 0.5 at 4 give 21 + 2 = 23; an empty cart gives 0.
double total_of(const std::vector<cart_line>& lines) {
    double total = 0;
    for (const auto& line : lines) {
        total += line.unit_price * line.qty;
    }
    return total;
}

parked_receipt_summary insert_receipt(sqlite::connection& conn, const parked_receipt& receipt) {
    // The id is 0 until the row exists; the same count and total are bound below, so summary and
    // row agree.
    parked_receipt_summary out{0, receipt.parked_at,
                               static_cast<std::int64_t>(receipt.lines.size()),
                               total_of(receipt.lines)};
    conn.prepare(
            "INSERT INTO parked_receipts (point_id, parked_at, line_count, total, lines) VALUES "
            "(?1, ?2, ?3, ?4, ?5)")
        .bind_all(receipt.point_id, receipt.parked_at, out.line_count, out.total,
                  to_json(receipt.lines).dump())
        .run();
    // SQLite keeps this rowid per connection, so inserts made through other connections cannot
    // change it.
    out.id = sqlite3_last_insert_rowid(conn.handle());
    return out;
}

}  // namespace

void create_parked_receipts(sqlite::connection& conn) {
    // AUTOINCREMENT never hands out a deleted row's id again, so an old id cannot come to name a
    // newer receipt.
    conn.execute_batch(
        "CREATE TABLE IF NOT EXISTS parked_receipts (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "point_id TEXT NOT NULL, parked_at TEXT NOT NULL, line_count INTEGER NOT NULL, total REAL "
        "NOT NULL, lines TEXT NOT NULL);");
}

parked_receipt_summary park_receipt(db_state& state, const parked_receipt& receipt) {
    auto conn = open_connection(state);
    return insert_receipt(conn, receipt);
}

std::vector<parked_receipt_summary> list_parked_receipts(db_state& state,
                                                         const std::string& point_id) {
    auto conn = open_connection(state);
    auto stmt = conn.prepare(
        "SELECT id, parked_at, line_count, total FROM parked_receipts WHERE point_id = ?1 ORDER "
        "BY id");
    stmt.bind_all(point_id);
    std::vector<parked_receipt_summary> out;
    while (stmt.step()) {
        out.push_back({stmt.integer(0), stmt.text(1), stmt.integer(2), stmt.real(3)});
    }
    return out;
}

parked_receipt take_parked_receipt(db_state& state, const std::string& point_id, std::int64_t id,
                                   const std::optional<parked_receipt>& replacement) {
    auto conn = open_connection(state);
    sqlite::transaction tx(conn);
    // The delete comes first, so the transaction holds the write lock before it reads: two takes
    // of one receipt cannot both find it.
    auto taken = conn.prepare(
        "DELETE FROM parked_receipts WHERE id = ?1 AND point_id = ?2 RETURNING parked_at, lines");
    taken.bind_all(id, point_id);
    if (!taken.step()) {
        throw sqlite::error("parked receipt " + std::to_string(id) + " not found");
    }
    parked_receipt out{id, point_id, taken.text(0), {}};
    const std::string lines = taken.text(1);
    // Both columns are copied out before the statement moves past its row; SQLite refuses a COMMIT
    // while a writing statement is unfinished.
    taken.run();
    try {
        out.lines = read_cart_lines(json::parse(lines));
    } catch (const std::exception& e) {
        // Thrown before the commit, so a receipt that cannot be parsed is not lost by the attempt
        // to take it.
        throw sqlite::error("parked receipt " + std::to_string(id) +
                            " has unreadable lines: " + e.what());
    }
    if (replacement) {
        // The replacement gets a new id, which the caller does not receive; it shows up in the
        // next listing.
        insert_receipt(conn, *replacement);
    }
    tx.commit();
    return out;
}

}  // namespace kassa
