/*
 * Carries out the database commands of the till: setting up the file, caching products and keeping
 * the queue of sales to upload. Each command runs its body through run_command, which turns
 * exceptions into failed outcomes, and opens a connection of its own. init_db has to come first,
 * because it stores the path that open_connection reads from db_state. A sale enters the queue as
 * 'pending', get_pending_sales hands it out, and it leaves the queue once marked 'synced'; a
 * 'failed' sale stays in it.
 */
#include "db/commands.hpp"

#include <glib.h>

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

namespace kassa {

namespace fs = std::filesystem;

namespace {

// The last resort builds a null value, which cannot throw.
// NOLINTNEXTLINE(bugprone-exception-escape)
outcome failure_text(const char* text) noexcept {
    try {
        return outcome::failure(text);
    } catch (...) {
        // The failure then carries no text: error() gives an empty string for a null value.
        return outcome{false, json()};
    }
}

// Runs a command body; every failure becomes the command's error text.
// Every path ends in failure_text, which cannot throw.
template <class Body>
// NOLINTNEXTLINE(bugprone-exception-escape)
outcome run_command(Body&& body) noexcept {
    // By the time a handler runs, the body's locals have been destroyed, its transaction and
    // connection among them, so uncommitted work is already given up when the error text is built.
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        return failure_text(e.what());
    } catch (...) {
        return failure_text("unexpected failure");
    }
}

// "Permission denied (os error 13)": the OS message for the error, then its code.
std::string os_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
    // GLib allocates the result; the unique_ptr hands it to g_free even when copying it into the
    // string throws.
    std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), &g_free);
    return valid ? std::string(valid.get()) : std::string();
}

std::string utf8_upper(const std::string& text) {
    std::unique_ptr<gchar, decltype(&g_free)> upper(
        g_utf8_strup(text.data(), static_cast<gssize>(text.size())), &g_free);
    return upper ? std::string(upper.get()) : std::string();
}

// ---- schema ----------------------------------------------------------------------------------

struct column_def {
    const char* name;
    const char* type;
    const char* constraint;  // empty: none
};

// Builds one CREATE TABLE statement. The names go in unquoted, so they must be plain identifiers.
// IF NOT EXISTS lets the script run on every start, but it also means that an existing table keeps
// its columns whatever the list here says.
std::string create_table(const char* table, std::initializer_list<column_def> columns) {
    std::string sql = "CREATE TABLE IF NOT EXISTS ";
    sql += table;
    sql += " (";
    bool first = true;
    for (const auto& c : columns) {
        if (!first) {
            sql += ", ";
        }
        first = false;
        sql += c.name;
        sql += ' ';
        sql += c.type;
        // photo_url has an empty constraint and comes out as "photo_url TEXT", a column that
        // accepts NULL.
        if (*c.constraint != '\0') {
            sql += ' ';
            sql += c.constraint;
        }
    }
    sql += ");";
    return sql;
}

// Built on the first call and shared by the upgrade and the normal schema script, so both create
// the same tables. The growing id of sales is the upload order. Lines belong to a sale through
// sale_uuid alone; there is no foreign key, so SQLite itself does not keep the two tables in step.
const std::string& create_tables_script() {
    static const std::string script =
        create_table("products", {{"id", "TEXT", "PRIMARY KEY"},
                                  {"sku", "TEXT", "NOT NULL"},
                                  {"name", "TEXT", "NOT NULL"},
                                  {"category", "TEXT", "NOT NULL"},
                                  {"price", "REAL", "NOT NULL"},
                                  {"photo_url", "TEXT", ""},
                                  {"updated_at", "TEXT", "NOT NULL"}}) +
        "\n" +
        create_table("sales", {{"id", "INTEGER", "PRIMARY KEY AUTOINCREMENT"},
                               {"sale_uuid", "TEXT", "NOT NULL UNIQUE"},
                               {"timestamp", "TEXT", "NOT NULL"},
                               {"user_id", "TEXT", "NOT NULL"},
                               {"device_id", "TEXT", "NOT NULL"},
                               {"point_id", "TEXT", "NOT NULL"},
                               {"payment_method", "TEXT", "NOT NULL"},
                               {"total", "REAL", "NOT NULL"},
                               {"status", "TEXT", "NOT NULL"},
                               {"error_reason", "TEXT", ""}}) +
        "\n" +
        create_table("sale_lines", {{"id", "INTEGER", "PRIMARY KEY AUTOINCREMENT"},
                                    {"sale_uuid", "TEXT", "NOT NULL"},
                                    {"product_id", "TEXT", "NOT NULL"},
                                    {"name", "TEXT", "NOT NULL"},
                                    {"unit_price", "REAL", "NOT NULL"},
                                    {"qty", "REAL", "NOT NULL"}});
    return script;
}

// ---- older layout ----------------------------------------------------------------------------

bool table_exists(sqlite::connection& conn, std::string_view table) {
    // COUNT(*) yields a row even when nothing matches, so a missing table shows up as 0. The type
    // test keeps an index or a view of that name from counting.
    auto stmt = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1");
    stmt.bind(1, table);
    return stmt.step() && stmt.integer(0) > 0;
}

std::set<std::string> column_names(sqlite::connection& conn, std::string_view table) {
    auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1)");
    stmt.bind(1, table);
    std::set<std::string> names;
    while (stmt.step()) {
        if (auto name = stmt.optional_text(0)) {
            names.insert(std::move(*name));
        }
    }
    return names;
}

// Expressions that read an old table's columns in the current types; a column the old table
// lacks reads as '' (text) or 0 (number).
struct old_columns {
    std::set<std::string> names;

    [[nodiscard]] bool has(const std::string& n) const { return names.contains(n); }
    // COALESCE also covers a column that exists but holds NULL, because the current tables declare
    // these columns NOT NULL and would refuse the row.
    [[nodiscard]] std::string text(const std::string& n) const {
        return has(n) ? "COALESCE(CAST(" + sqlite::quote_identifier(n) + " AS TEXT), '')"
                      : std::string("''");
    }
    [[nodiscard]] std::string real(const std::string& n) const {
        return has(n) ? "COALESCE(CAST(" + sqlite::quote_identifier(n) + " AS REAL), 0.0)"
                      : std::string("0.0");
    }
    // For error_reason, the one sales column that may be NULL, so a missing reason stays NULL and
    // does not become an empty text.
    [[nodiscard]] std::string nullable_text(const std::string& n) const {
        return has(n) ? "CAST(" + sqlite::quote_identifier(n) + " AS TEXT)" : std::string("NULL");
    }
    // Queue order: the old row number.
    [[nodiscard]] std::string order() const {
        // rowid settles the order of rows whose old ids are equal or NULL.
        return has("id") ? "ORDER BY " + sqlite::quote_identifier("id") + ", rowid"
                         : std::string("ORDER BY rowid");
    }
};

// Replaces the tables of the older layout with the current ones. The sales that still wait for
// upload ("pending" or "failed") are carried over with their lines, in queue order; the catalogue
// cache is dropped. Everything happens in one transaction: a failure at any step leaves the old
// tables exactly as they were.
void replace_older_layout(sqlite::connection& conn) {
    sqlite::transaction tx(conn);

    const bool has_sales = table_exists(conn, "sales");
    const bool has_lines = table_exists(conn, "sale_lines");
    bool carry_lines = false;
    if (has_sales) {
        const old_columns s{column_names(conn, "sales")};
        // A sales table without a status column cannot say what was uploaded: keep every row.
        const std::string status = s.has("status") ? s.text("status") : "'pending'";
        // A NULL status reads as '' here and matches neither word, so such a row is left behind
        // together with the 'synced' ones.
        const std::string where = s.has("status")
                                      ? " WHERE " + s.text("status") + " IN ('pending','failed') "
                                      : std::string(" ");
        // The rows wait in a temp table because the old and the new table share the name "sales":
        // the old one has to be dropped before the new one can be created. Selecting in queue
        // order gives the temp rows rising rowids, which the copy back sorts by.
        conn.execute_batch(
            "CREATE TEMP TABLE kassa_carried_sales AS SELECT " + s.text("sale_uuid") +
            " AS sale_uuid, " + s.text("timestamp") + " AS timestamp, " + s.text("user_id") +
            " AS user_id, " + s.text("device_id") + " AS device_id, " + s.text("point_id") +
            " AS point_id, " + s.text("payment_method") + " AS payment_method, " + s.real("total") +
            " AS total, " + status + " AS status, " + s.nullable_text("error_reason") +
            " AS error_reason FROM main.sales" + where + s.order() + ";");
        // Without a sale_lines table the set of names is empty, carry_lines becomes false, and the
        // sales are carried over alone.
        const old_columns l{has_lines ? column_names(conn, "sale_lines") : std::set<std::string>{}};
        // sale_uuid is the only link from a line to its sale; lines without that column cannot be
        // assigned to one.
        carry_lines = l.has("sale_uuid");
        if (carry_lines) {
            conn.execute_batch(
                "CREATE TEMP TABLE kassa_carried_lines AS SELECT " + l.text("sale_uuid") +
                " AS sale_uuid, " + l.text("product_id") + " AS product_id, " + l.text("name") +
                " AS name, " + l.real("unit_price") + " AS unit_price, " + l.real("qty") +
                " AS qty FROM main.sale_lines WHERE " + l.text("sale_uuid") +
                " IN (SELECT sale_uuid FROM temp.kassa_carried_sales) " + l.order() + ";");
        }
    }

    // Dropping must come before the script, whose IF NOT EXISTS would otherwise leave the old
    // tables in place without an error.
    conn.execute_batch(
        "DROP TABLE IF EXISTS sale_lines;\nDROP TABLE IF EXISTS sales;\n"
        "DROP TABLE IF EXISTS products;");
    conn.execute_batch(create_tables_script());

    if (has_sales) {
        // A sale_uuid repeated in the old table is kept once, with its first row.
        conn.execute_batch(
            "INSERT OR IGNORE INTO main.sales (sale_uuid, timestamp, user_id, device_id, "
            "point_id, payment_method, total, status, error_reason) SELECT sale_uuid, timestamp, "
            "user_id, device_id, point_id, payment_method, total, status, error_reason FROM "
            "temp.kassa_carried_sales ORDER BY rowid;\n"
            "DROP TABLE temp.kassa_carried_sales;");
    }
    if (carry_lines) {
        conn.execute_batch(
            "INSERT INTO main.sale_lines (sale_uuid, product_id, name, unit_price, qty) SELECT "
            "sale_uuid, product_id, name, unit_price, qty FROM temp.kassa_carried_lines ORDER BY "
            "rowid;\n"
            "DROP TABLE temp.kassa_carried_lines;");
    }
    tx.commit();
}

// The layout check: a products table whose id is declared INTEGER (in any letter case), or
// that has no id column at all, is the older layout.
bool has_older_layout(sqlite::connection& conn) {
    auto count =
        conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='products'");
    if (!count.step()) {
        throw sqlite::error("the table count returned no row");
    }
    // A new database has no products table; it needs no upgrade, and schema_script creates the
    // tables.
    if (count.integer(0) == 0) {
        return false;
    }
    // Stays as it is when the query finds no id column, which makes such a table count as the
    // older layout. The current layout declares the id as TEXT and so gives false.
    std::string type = "INTEGER";
    try {
        auto stmt = conn.prepare("SELECT type FROM pragma_table_info('products') WHERE name='id'");
        if (stmt.step()) {
            type = stmt.text(0);
        }
    } catch (const sqlite::error&) {
        // A failed lookup also counts as the older layout, which leads init_db to rebuild the
        // tables and drop the cached catalogue.
        type = "INTEGER";
    }
    return utf8_upper(type) == "INTEGER";
}

}  // namespace

// The journal mode stands first and outside any transaction, since SQLite cannot switch to WAL
// inside one. init_db therefore runs this script only after the upgrade has committed.
const std::string& schema_script() {
    static const std::string script = "PRAGMA journal_mode = WAL;\n" + create_tables_script();
    return script;
}

sqlite::connection open_connection(db_state& state) {
    struct opened {
        std::optional<sqlite::connection> conn;
        std::string error;
    };
    // SQLite's errors leave the callback as a value and are thrown only after with_lock has
    // returned. The stored path is read anew for each connection.
    auto result = state.with_lock([](const std::optional<std::string>& path) -> opened {
        if (!path) {
            // The answer to any command that runs before init_db has stored a path.
            return {std::nullopt, "db not initialized"};
        }
        try {
            auto conn = sqlite::connection::open(*path, open_flags | SQLITE_OPEN_EXRESCODE);
            conn.busy_timeout(busy_timeout_ms);
            return {std::move(conn), {}};
        } catch (const sqlite::error& e) {
            return {std::nullopt, e.what()};
        }
    });
    if (!result.conn) {
        throw sqlite::error(result.error);
    }
    // Every commit of a command must survive a power cut: do not rely on the build's default.
    result.conn->execute_batch("PRAGMA synchronous = FULL;");
    // The connection sits inside a member of a local struct, which a return statement does not
    // move from by itself, hence the explicit move.
    return std::move(*result.conn);
}

// The steps depend on each other: the directory must exist before SQLite can create the file in
// it, the path must be stored before open_connection can read it, and the layout check must
// precede the schema script.
outcome init_db(const app_handle& app, db_state& state) {
    return run_command([&]() -> outcome {
        const auto dir = app.app_data_dir();
        if (!dir) {
            return outcome::failure("unknown path");
        }
        std::error_code ec;
        if (fs::exists(*dir, ec) && !fs::is_directory(*dir, ec)) {
            // mkdir's own answer for a name taken by something that is not a directory.
            return outcome::failure(os_error_text(std::make_error_code(std::errc::file_exists)));
        }
        // Errors of the two probes above are not reported; create_directories gives the deciding
        // answer. A directory that exists already is no error for it.
        ec.clear();
        fs::create_directories(*dir, ec);
        if (ec) {
            return outcome::failure(os_error_text(ec));
        }
        const std::string path = lossy_utf8((*dir / "pos.sqlite").string());
        // The path stays stored even if a later step fails, so other commands will then try to
        // open the file instead of answering "db not initialized".
        state.with_lock([&](std::optional<std::string>& stored) { stored = path; });

        auto conn = open_connection(state);
        // Checked before schema_script runs, because its IF NOT EXISTS statements would pass over
        // an old products table and leave its columns unchanged.
        if (has_older_layout(conn)) {
            replace_older_layout(conn);
        }
        conn.execute_batch(schema_script());
        return outcome::success();
    });
}

// Replaces the whole list in one transaction: a failing row, such as a repeated id, brings back
// the previous catalogue, and an empty list leaves an empty one.
outcome cache_products(db_state& state, const std::vector<product>& products) {
    return run_command([&]() -> outcome {
        auto conn = open_connection(state);
        sqlite::transaction tx(conn);
        conn.prepare("DELETE FROM products").run();
        auto insert = conn.prepare(
            "INSERT INTO products (id, sku, name, category, price, photo_url, updated_at) VALUES "
            "(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        for (const auto& p : products) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the reset comes before the binds in each round.
            insert.reset();
            insert.bind(1, p.id)
                .bind(2, p.sku)
                .bind(3, p.name)
                .bind(4, p.category)
                .bind(5, p.price)
                .bind(6, p.photo_url)
                .bind(7, p.updated_at);
            insert.run();
        }
        tx.commit();
        return outcome::success();
    });
}

outcome get_products(db_state& state) {
    return run_command([&]() -> outcome {
        auto conn = open_connection(state);
        // Names sort by their bytes, SQLite's default: "Zebra" comes before "apple".
        auto stmt = conn.prepare(
            "SELECT id, sku, name, category, price, photo_url, updated_at FROM products ORDER BY "
            "name");
        // Starting from an array makes an empty cache answer [] and not null.
        json out = json::array();
        while (stmt.step()) {
            product p;
            p.id = stmt.text(0);
            p.sku = stmt.text(1);
            p.name = stmt.text(2);
            p.category = stmt.text(3);
            p.price = stmt.real(4);
            p.photo_url = stmt.optional_text(5);
            p.updated_at = stmt.text(6);
            out.push_back(to_json(p));
        }
        return outcome::success(std::move(out));
    });
}

// The sale and its lines are committed together, so a sale with three lines adds four rows or
// none. The status is fixed to 'pending' in the SQL, and sale.status is not read. A sale_uuid that
// is already stored breaks the UNIQUE constraint, so sending the same sale twice fails the second
// time and leaves the first untouched.
outcome insert_pending_sale(db_state& state, const local_sale& sale) {
    return run_command([&]() -> outcome {
        auto conn = open_connection(state);
        sqlite::transaction tx(conn);
        auto insert_sale = conn.prepare(
            "INSERT INTO sales (sale_uuid, timestamp, user_id, device_id, point_id, "
            "payment_method, total, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending')");
        insert_sale.bind(1, sale.sale_uuid)
            .bind(2, sale.timestamp)
            .bind(3, sale.user_id)
            .bind(4, sale.device_id)
            .bind(5, sale.point_id)
            .bind(6, sale.payment_method)
            .bind(7, sale.total);
        insert_sale.run();
        auto insert_line = conn.prepare(
            "INSERT INTO sale_lines (sale_uuid, product_id, name, unit_price, qty) VALUES (?1, "
            "?2, ?3, ?4, ?5)");
        // The lines take their sale_uuid from the sale, which ties them to it. A sale without
        // lines is stored as a single row.
        for (const auto& line : sale.lines) {
            insert_line.reset();
            insert_line.bind(1, sale.sale_uuid)
                .bind(2, line.product_id)
                .bind(3, line.name)
                .bind(4, line.unit_price)
                .bind(5, line.qty);
            insert_line.run();
        }
        tx.commit();
        return outcome::success();
    });
}

outcome get_pending_sales(db_state& state, std::optional<std::int64_t> limit) {
    return run_command([&]() -> outcome {
        auto conn = open_connection(state);
        auto sales = conn.prepare(
            "SELECT sale_uuid, timestamp, user_id, device_id, point_id, payment_method, total, "
            "status FROM sales WHERE status IN ('pending','failed') ORDER BY id ASC LIMIT ?1");
        // SQLite reads a negative LIMIT as no limit at all, and 0 returns nothing; only a missing
        // limit takes the default.
        sales.bind(1, limit.value_or(default_pending_limit));
        json out = json::array();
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
            // The lines are fetched with a second query for each sale. The outer SELECT is still
            // being stepped on the same connection and keeps its read transaction open, so the
            // lines come from the same state of the database as the sale.
            auto lines = conn.prepare(
                "SELECT product_id, name, unit_price, qty FROM sale_lines WHERE sale_uuid = ?1");
            lines.bind(1, sale.sale_uuid);
            while (lines.step()) {
                sale.lines.push_back({lines.text(0), lines.text(1), lines.real(2), lines.real(3)});
            }
            out.push_back(to_json(sale));
        }
        return outcome::success(std::move(out));
    });
}

// The row is kept and only drops out of the queue. The reason of an earlier failed attempt is
// cleared with it. An unknown sale_uuid changes no row and still counts as success, so repeating
// the call does no harm.
outcome mark_sale_synced(db_state& state, const std::string& sale_uuid) {
    return run_command([&]() -> outcome {
        auto conn = open_connection(state);
        auto stmt = conn.prepare(
            "UPDATE sales SET status='synced', error_reason=NULL WHERE sale_uuid = ?1");
        stmt.bind(1, sale_uuid);
        stmt.run();
        return outcome::success();
    });
}

// A failed sale keeps its id, so get_pending_sales returns it again at its old place in the queue.
// As with mark_sale_synced, an unknown sale_uuid is no error.
outcome mark_sale_failed(db_state& state, const std::string& sale_uuid, const std::string& reason) {
    return run_command([&]() -> outcome {
        auto conn = open_connection(state);
        auto stmt =
            conn.prepare("UPDATE sales SET status='failed', error_reason=?2 WHERE sale_uuid = ?1");
        // Binding goes by parameter number, not by position in the text: ?2, the reason, appears
        // first in the SQL.
        stmt.bind(1, sale_uuid).bind(2, reason);
        stmt.run();
        return outcome::success();
    });
}

}  // namespace kassa
