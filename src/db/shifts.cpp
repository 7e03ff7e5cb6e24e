#include "db/shifts.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "core/money.hpp"
#include "db/sale_cash.hpp"

namespace kassa {

namespace {

struct tally {
    std::int64_t sales = 0;
    double cash = 0;
    double card = 0;
    double total = 0;
};

using tallies = std::map<std::string, tally>;

void add_rows(sqlite::statement& stmt, tallies& out) {
    while (stmt.step()) {
        tally& t = out[stmt.text(0)];
        t.sales += stmt.integer(1);
        t.cash += stmt.real(2);
        t.card += stmt.real(3);
        t.total += stmt.real(4);
    }
}

bool has_table(sqlite::connection& conn, const char* name) {
    auto stmt = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    stmt.bind_all(name);
    return stmt.step();
}

// The highest block the tally holds, -1 when none.
std::int64_t tallied_through(sqlite::connection& conn) {
    auto stmt = conn.prepare("SELECT COALESCE(MAX(block), -1) FROM sale_tally");
    return stmt.step() ? stmt.integer(0) : -1;
}

std::int64_t last_sale(sqlite::connection& conn) {
    auto stmt = conn.prepare("SELECT COALESCE(MAX(id), 0) FROM sales");
    return stmt.step() ? stmt.integer(0) : 0;
}

// Adds the blocks that are complete (a sale with a higher row number exists, so none can join
// them) and not yet in the tally.
void fill_tally(sqlite::connection& conn) {
    const std::int64_t from = tallied_through(conn) + 1;
    const std::int64_t through = last_sale(conn) / tally_block_sales - 1;
    if (through < from) {
        return;
    }
    conn.prepare(
            "INSERT INTO sale_tally (block, user_id, sales, cash, card, total) SELECT (id - 1) / "
            "?3, user_id, COUNT(*), TOTAL(CASE WHEN payment_method = 'cash' THEN total END), "
            "TOTAL(CASE WHEN payment_method = 'card' THEN total END), TOTAL(total) FROM sales "
            "WHERE id > ?1 AND id <= ?2 GROUP BY 1, 2")
        .bind_all(from * tally_block_sales, (through + 1) * tally_block_sales, tally_block_sales)
        .run();
}

// Per cashier, the sales with after < id <= last: whole blocks from the tally, the rest row by row.
tallies tally_range(sqlite::connection& conn, std::int64_t after, std::int64_t last) {
    tallies out;
    if (last <= after) {
        return out;
    }
    auto rows = conn.prepare(
        "SELECT user_id, COUNT(*), TOTAL(CASE WHEN payment_method = 'cash' THEN total END), "
        "TOTAL(CASE WHEN payment_method = 'card' THEN total END), TOTAL(total) FROM sales WHERE "
        "id > ?1 AND id <= ?2 GROUP BY user_id");
    const auto scan = [&](std::int64_t from, std::int64_t to) {
        if (to > from) {
            rows.bind_all(from, to);
            add_rows(rows, out);
        }
    };
    const std::int64_t first_block = (after + tally_block_sales - 1) / tally_block_sales;
    const std::int64_t last_block = std::min(last / tally_block_sales - 1, tallied_through(conn));
    if (after < 0 || first_block > last_block) {
        scan(after, last);
        return out;
    }
    auto blocks = conn.prepare(
        "SELECT user_id, SUM(sales), SUM(cash), SUM(card), SUM(total) FROM sale_tally WHERE "
        "block BETWEEN ?1 AND ?2 GROUP BY user_id");
    blocks.bind_all(first_block, last_block);
    add_rows(blocks, out);
    scan(after, first_block * tally_block_sales);
    scan((last_block + 1) * tally_block_sales, last);
    return out;
}

struct closed_row {
    std::int64_t id = 0;
    std::string closed_at;
    std::int64_t last_sale_id = 0;
};

// The last closed shift, if any.
std::optional<closed_row> last_closed(sqlite::connection& conn) {
    auto stmt =
        conn.prepare("SELECT id, closed_at, last_sale_id FROM shifts ORDER BY id DESC LIMIT 1");
    if (!stmt.step()) {
        return std::nullopt;
    }
    return closed_row{stmt.integer(0), stmt.text(1), stmt.integer(2)};
}

// The open shift's first sale follows this one: the last closed shift's last sale, or, before
// the first close, the last sale made before the shift tables were (0 on a file that began with
// them).
std::int64_t open_shift_after(sqlite::connection& conn, const std::optional<closed_row>& closed) {
    if (closed) {
        return closed->last_sale_id;
    }
    auto stmt = conn.prepare("SELECT COALESCE(MAX(after_sale_id), 0) FROM shift_origin");
    return stmt.step() ? stmt.integer(0) : 0;
}

double opening_float_after(sqlite::connection& conn, std::int64_t closed_id) {
    auto stmt = conn.prepare("SELECT amount FROM shift_float WHERE after_shift = ?1");
    stmt.bind_all(closed_id);
    return stmt.step() ? stmt.real(0) : 0.0;
}

// The refunds among the range's sales: the sums paid back and the counts, which come off the
// sale counts (the totals already hold the refunds' negative totals). The side table of the
// refunds is read when it exists.
void add_refunds(sqlite::connection& conn, shift_report& r) {
    auto exists = conn.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'sale_refunds'");
    if (!exists.step() || exists.integer(0) == 0) {
        return;
    }
    auto rows = conn.prepare(
        "SELECT s.user_id, COUNT(*), TOTAL(CASE WHEN s.payment_method = 'cash' THEN s.total END), "
        "TOTAL(CASE WHEN s.payment_method = 'card' THEN s.total END) FROM sale_refunds f JOIN "
        "sales s ON s.sale_uuid = f.refund_uuid WHERE s.id > ?1 AND s.id <= ?2 GROUP BY "
        "s.user_id");
    rows.bind_all(r.after_sale_id, r.last_sale_id);
    while (rows.step()) {
        const std::string user_id = rows.text(0);
        const std::int64_t count = rows.integer(1);
        r.refunds += count;
        r.sales -= count;
        r.cash_refunds = money::subtract(r.cash_refunds, rows.real(2));
        r.card_refunds = money::subtract(r.card_refunds, rows.real(3));
        for (auto& c : r.cashiers) {
            if (c.user_id == user_id) {
                c.sales -= count;
            }
        }
    }
}

// The short numbers of the first and last receipts of the range.
void add_receipt_numbers(sqlite::connection& conn, shift_report& r) {
    auto first = conn.prepare(
        "SELECT substr(sale_uuid, 1, 8) FROM sales WHERE id > ?1 AND id <= ?2 ORDER BY id LIMIT "
        "1");
    first.bind_all(r.after_sale_id, r.last_sale_id);
    if (first.step()) {
        r.first_receipt = first.text(0);
    }
    auto last = conn.prepare(
        "SELECT substr(sale_uuid, 1, 8) FROM sales WHERE id > ?1 AND id <= ?2 ORDER BY id DESC "
        "LIMIT 1");
    last.bind_all(r.after_sale_id, r.last_sale_id);
    if (last.step()) {
        r.last_receipt = last.text(0);
    }
}

// The sums, the totals per cashier, the queue counts and the cash expected, over the range.
void add_figures(sqlite::connection& conn, shift_report& r) {
    const tallies by_cashier = tally_range(conn, r.after_sale_id, r.last_sale_id);
    auto login = conn.prepare("SELECT login FROM cashiers WHERE user_id = ?1");
    for (const auto& [user_id, t] : by_cashier) {
        r.sales += t.sales;
        r.cash_total += t.cash;
        r.card_total += t.card;
        r.total += t.total;
        login.bind_all(user_id);
        std::optional<std::string> name;
        if (login.step()) {
            name = login.text(0);
        }
        r.cashiers.push_back({user_id, std::move(name), t.sales, t.total});
    }
    add_refunds(conn, r);
    auto waiting = conn.prepare(
        "SELECT COALESCE(SUM(status = 'pending'), 0), COALESCE(SUM(status = 'failed'), 0) FROM "
        "sales WHERE status IN ('pending','failed') AND id > ?1 AND id <= ?2");
    waiting.bind_all(r.after_sale_id, r.last_sale_id);
    if (waiting.step()) {
        r.pending = waiting.integer(0);
        r.failed = waiting.integer(1);
    }
    add_receipt_numbers(conn, r);
    r.expected_cash = money::add(r.opening_float, r.cash_total);
}

// The open shift's bounds, float and opening time, without its figures.
shift_report open_shift(sqlite::connection& conn) {
    shift_report r;
    const auto closed = last_closed(conn);
    r.after_sale_id = open_shift_after(conn, closed);
    r.last_sale_id = std::max(r.after_sale_id, last_sale(conn));
    r.opening_float = opening_float_after(conn, closed ? closed->id : 0);
    if (closed) {
        r.opened_at = closed->closed_at;
        r.previous_id = closed->id;
    } else {
        auto first = conn.prepare("SELECT timestamp FROM sales WHERE id > ?1 ORDER BY id LIMIT 1");
        first.bind_all(r.after_sale_id);
        if (first.step()) {
            r.opened_at = first.text(0);
        }
    }
    return r;
}

shift_report closed_shift_report(sqlite::connection& conn, std::int64_t id) {
    auto stmt = conn.prepare(
        "SELECT opened_at, closed_at, after_sale_id, last_sale_id, opening_float, counted_cash, "
        "sales, cash_total, card_total, total, expected_cash, difference FROM shifts WHERE id = "
        "?1");
    stmt.bind_all(id);
    if (!stmt.step()) {
        throw sqlite::error("Смена " + std::to_string(id) + " не найдена");
    }
    shift_report r;
    r.id = id;
    r.opened_at = stmt.optional_text(0);
    r.closed_at = stmt.text(1);
    r.after_sale_id = stmt.integer(2);
    r.last_sale_id = stmt.integer(3);
    r.opening_float = stmt.real(4);
    r.counted_cash = stmt.real(5);
    add_figures(conn, r);
    // The figures as they were recorded at the close.
    r.sales = stmt.integer(6);
    r.cash_total = stmt.real(7);
    r.card_total = stmt.real(8);
    r.total = stmt.real(9);
    r.expected_cash = stmt.real(10);
    r.difference = stmt.real(11);
    r.previous_id = sqlite::optional_integer(conn, "SELECT MAX(id) FROM shifts WHERE id < ?1", id);
    r.next_id = sqlite::optional_integer(conn, "SELECT MIN(id) FROM shifts WHERE id > ?1", id);
    return r;
}

}  // namespace

void create_shift_tables(sqlite::connection& conn) {
    // The tables and where the first shift starts, together: a file that already holds sales
    // when the shifts come (an upgrade) starts its first shift after the last of them, so that
    // the sales made before are in no shift.
    sqlite::transaction tx(conn, sqlite::transaction::kind::immediate);
    const bool first_time = !has_table(conn, "shifts");
    conn.execute_batch(
        "CREATE TABLE IF NOT EXISTS shifts (id INTEGER PRIMARY KEY AUTOINCREMENT, opened_at TEXT, "
        "closed_at TEXT NOT NULL, after_sale_id INTEGER NOT NULL, last_sale_id INTEGER NOT NULL, "
        "sales INTEGER NOT NULL, cash_total REAL NOT NULL, card_total REAL NOT NULL, total REAL "
        "NOT NULL, opening_float REAL NOT NULL, expected_cash REAL NOT NULL, counted_cash REAL NOT "
        "NULL, difference REAL NOT NULL);\n"
        "CREATE TABLE IF NOT EXISTS shift_float (after_shift INTEGER PRIMARY KEY, amount REAL NOT "
        "NULL);\n"
        "CREATE TABLE IF NOT EXISTS cashiers (user_id TEXT PRIMARY KEY, login TEXT NOT NULL) "
        "WITHOUT ROWID;\n"
        "CREATE TABLE IF NOT EXISTS sale_tally (block INTEGER NOT NULL, user_id TEXT NOT NULL, "
        "sales INTEGER NOT NULL, cash REAL NOT NULL, card REAL NOT NULL, total REAL NOT NULL, "
        "PRIMARY KEY (block, user_id)) WITHOUT ROWID;\n"
        "CREATE TABLE IF NOT EXISTS shift_origin (after_sale_id INTEGER NOT NULL);");
    // A file whose sales table lacks the columns (a layout made by hand) opens without a tally,
    // as it opens without the indexes.
    auto columns = conn.prepare(
        "SELECT COUNT(*) FROM pragma_table_info('sales') WHERE name IN ('id', 'user_id', "
        "'payment_method', 'total')");
    if (columns.step() && columns.integer(0) == 4) {
        if (first_time) {
            conn.prepare(
                    "INSERT INTO shift_origin (after_sale_id) SELECT COALESCE(MAX(id), 0) FROM "
                    "sales")
                .run();
        }
        fill_tally(conn);
    }
    tx.commit();
}

shift_report get_shift_report(db_state& state, std::optional<std::int64_t> id) {
    auto conn = open_connection(state);
    // One read snapshot for all the figures.
    sqlite::transaction tx(conn);
    shift_report r;
    if (id) {
        r = closed_shift_report(conn, *id);
    } else {
        r = open_shift(conn);
        add_figures(conn, r);
    }
    tx.commit();
    return r;
}

shift_report close_shift(db_state& state, std::int64_t last_sale_id, double counted_cash,
                         const std::string& closed_at) {
    check_cash_amount(counted_cash, "Наличные в кассе");
    auto conn = open_connection(state);
    sqlite::transaction tx(conn, sqlite::transaction::kind::immediate);
    fill_tally(conn);
    shift_report r = open_shift(conn);
    if (last_sale_id > r.last_sale_id) {
        throw sqlite::error("Продажи " + std::to_string(last_sale_id) + " нет");
    }
    // Through the last sale the cashier's report showed.
    r.last_sale_id = last_sale_id;
    add_figures(conn, r);
    if (r.sales == 0) {
        throw sqlite::error("В смене нет продаж");
    }
    conn.prepare(
            "INSERT INTO shifts (opened_at, closed_at, after_sale_id, last_sale_id, sales, "
            "cash_total, card_total, total, opening_float, expected_cash, counted_cash, "
            "difference) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)")
        .bind_all(r.opened_at, closed_at, r.after_sale_id, r.last_sale_id, r.sales, r.cash_total,
                  r.card_total, r.total, r.opening_float, r.expected_cash, counted_cash,
                  money::subtract(counted_cash, r.expected_cash))
        .run();
    const std::int64_t id = sqlite3_last_insert_rowid(conn.handle());
    shift_report closed = closed_shift_report(conn, id);
    tx.commit();
    return closed;
}

void set_opening_float(db_state& state, double amount) {
    check_cash_amount(amount, "Начальная сумма");
    auto conn = open_connection(state);
    sqlite::transaction tx(conn, sqlite::transaction::kind::immediate);
    const auto closed = last_closed(conn);
    if (last_sale(conn) > open_shift_after(conn, closed)) {
        throw sqlite::error("Смена уже начата: начальная сумма вводится до первой продажи");
    }
    conn.prepare("INSERT OR REPLACE INTO shift_float (after_shift, amount) VALUES (?1, ?2)")
        .bind_all(closed ? closed->id : std::int64_t{0}, amount)
        .run();
    tx.commit();
}

void remember_cashier(db_state& state, const std::string& user_id, const std::string& login) {
    auto conn = open_connection(state);
    conn.prepare(
            "INSERT INTO cashiers (user_id, login) VALUES (?1, ?2) ON CONFLICT (user_id) DO "
            "UPDATE SET login = excluded.login")
        .bind_all(user_id, login)
        .run();
}

}  // namespace kassa
