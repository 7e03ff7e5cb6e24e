#include "db/schema.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "db/catalogue.hpp"
#include "db/parked_receipts.hpp"
#include "db/receipts.hpp"
#include "db/refunds.hpp"
#include "db/sale_cash.hpp"
#include "db/shifts.hpp"
#include "db/upload_schedule.hpp"

namespace kassa {

namespace fs = std::filesystem;

namespace {

// ---- schema ----------------------------------------------------------------------------------

struct column_def {
    const char* name;
    const char* type;
    const char* constraint;  // empty: none
};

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
        if (*c.constraint != '\0') {
            sql += ' ';
            sql += c.constraint;
        }
    }
    sql += ");";
    return sql;
}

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
    [[nodiscard]] std::string text(const std::string& n) const {
        return has(n) ? "COALESCE(CAST(" + sqlite::quote_identifier(n) + " AS TEXT), '')"
                      : std::string("''");
    }
    [[nodiscard]] std::string real(const std::string& n) const {
        return has(n) ? "COALESCE(CAST(" + sqlite::quote_identifier(n) + " AS REAL), 0.0)"
                      : std::string("0.0");
    }
    [[nodiscard]] std::string nullable_text(const std::string& n) const {
        return has(n) ? "CAST(" + sqlite::quote_identifier(n) + " AS TEXT)" : std::string("NULL");
    }
    // Queue order: the old row number.
    [[nodiscard]] std::string order() const {
        return has("id") ? "ORDER BY " + sqlite::quote_identifier("id") + ", rowid"
                         : std::string("ORDER BY rowid");
    }
};

// Replaces the tables of the older layout with the current ones. The sales that still wait for
// upload ("pending" or "failed") are carried over with their lines, in queue order; the catalogue
// cache is dropped. Everything happens in one transaction: a failure at any step leaves the old
// tables exactly as they were.
void replace_older_layout(sqlite::connection& conn) {
    sqlite::transaction tx(conn, sqlite::transaction::kind::immediate);

    const bool has_sales = table_exists(conn, "sales");
    const bool has_lines = table_exists(conn, "sale_lines");
    bool carry_lines = false;
    if (has_sales) {
        const old_columns s{column_names(conn, "sales")};
        // A sales table without a status column cannot say what was uploaded: keep every row.
        const std::string status = s.has("status") ? s.text("status") : "'pending'";
        const std::string where = s.has("status")
                                      ? " WHERE " + s.text("status") + " IN ('pending','failed') "
                                      : std::string(" ");
        conn.execute_batch(
            "CREATE TEMP TABLE kassa_carried_sales AS SELECT " + s.text("sale_uuid") +
            " AS sale_uuid, " + s.text("timestamp") + " AS timestamp, " + s.text("user_id") +
            " AS user_id, " + s.text("device_id") + " AS device_id, " + s.text("point_id") +
            " AS point_id, " + s.text("payment_method") + " AS payment_method, " + s.real("total") +
            " AS total, " + status + " AS status, " + s.nullable_text("error_reason") +
            " AS error_reason FROM main.sales" + where + s.order() + ";");
        const old_columns l{has_lines ? column_names(conn, "sale_lines") : std::set<std::string>{}};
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

// Whether the type name upper-cases to "INTEGER" under Unicode case mapping. Besides the ASCII
// letters only U+0131 (dotless i) upper-cases to one of its letters (I); every other non-ASCII
// character stays non-ASCII and cannot match.
bool upper_cases_to_integer(std::string_view type) noexcept {
    constexpr std::string_view target = "INTEGER";
    constexpr std::string_view dotless_i = "\xC4\xB1";
    std::size_t at = 0;
    for (const char want : target) {
        if (type.substr(at, dotless_i.size()) == dotless_i) {
            if (want != 'I') {
                return false;
            }
            at += dotless_i.size();
        } else if (at < type.size() && std::toupper(static_cast<unsigned char>(type[at])) == want) {
            ++at;
        } else {
            return false;
        }
    }
    return at == type.size();
}

// The layout check: a products table whose id is declared INTEGER (in any letter case), or
// that has no id column at all, is the older layout.
bool has_older_layout(sqlite::connection& conn) {
    auto count =
        conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='products'");
    if (!count.step()) {
        throw sqlite::error("the table count returned no row");
    }
    if (count.integer(0) == 0) {
        return false;
    }
    std::string type = "INTEGER";
    try {
        auto stmt = conn.prepare("SELECT type FROM pragma_table_info('products') WHERE name='id'");
        if (stmt.step()) {
            type = stmt.text(0);
        }
    } catch (const sqlite::error&) {
        type = "INTEGER";
    }
    return upper_cases_to_integer(type);
}

// ---- indexes ---------------------------------------------------------------------------------

// The lines of one sale, read for every queued sale and by each upload.
constexpr std::string_view sale_lines_index =
    "CREATE INDEX IF NOT EXISTS sale_lines_by_sale ON sale_lines (sale_uuid);";
// The queue, which stays small while the synced sales pile up: a partial index holds only the
// waiting sales, in queue order.
// It also carries each waiting sale's state and time, so the queue summary reads this index alone,
// however many synced sales the table holds.
constexpr std::string_view waiting_sales_index =
    "CREATE INDEX IF NOT EXISTS sales_waiting ON sales (id, status, timestamp) WHERE status IN "
    "('pending','failed');";

// The catalogue in name order, with every column it gives back: the start-up read walks this index
// alone, with no sort and no look-up of the rows.
constexpr std::string_view products_by_name_index =
    "CREATE INDEX IF NOT EXISTS products_by_name ON products (name, id, sku, category, price, "
    "photo_url, updated_at);";

// The indexes only make the commands faster: a file whose tables lack the indexed columns (a
// layout made by hand) keeps working without them, as it did before.
void add_indexes(sqlite::connection& conn) {
    const auto products = column_names(conn, "products");
    if (std::ranges::all_of(
            std::array{"name", "id", "sku", "category", "price", "photo_url", "updated_at"},
            [&products](const char* c) { return products.contains(c); })) {
        conn.execute_batch(products_by_name_index);
    }
    if (column_names(conn, "sale_lines").contains("sale_uuid")) {
        conn.execute_batch(sale_lines_index);
    }
    const auto sales = column_names(conn, "sales");
    if (sales.contains("id") && sales.contains("status") && sales.contains("timestamp")) {
        conn.execute_batch(waiting_sales_index);
    }
}

// The folder and the database hold the sales and the stored failure answers: they are the
// user's alone (0700 and 0600), also when an earlier run left them open to others. The database
// file is created here with 0600 so that SQLite, which gives its -wal and -shm files the mode of
// the database, never creates any of them readable by others. Failures are left to SQLite to
// report when it opens the file.
void make_private(const fs::path& data_dir) noexcept {
    (void)::chmod(data_dir.c_str(), 0700);
    for (const char* name : {"pos.sqlite", "pos.sqlite-wal", "pos.sqlite-shm"}) {
        const fs::path file = data_dir / name;
        const int create = std::string_view(name) == "pos.sqlite" ? O_CREAT : 0;
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | create, 0600);
        if (fd >= 0) {
            (void)::fchmod(fd, 0600);
            (void)::close(fd);
        }
    }
}

}  // namespace

const std::string& schema_script() {
    static const std::string script = "PRAGMA journal_mode = WAL;\n" + create_tables_script();
    return script;
}

void init_db(db_state& state, const std::filesystem::path& data_dir) {
    std::error_code ec;
    if (fs::exists(data_dir, ec) && !fs::is_directory(data_dir, ec)) {
        // mkdir's own answer for a name taken by something that is not a directory.
        throw sqlite::error(os_error_text(std::make_error_code(std::errc::file_exists)));
    }
    ec.clear();
    fs::create_directories(data_dir, ec);
    if (ec) {
        throw sqlite::error(os_error_text(ec));
    }
    make_private(data_dir);
    const std::string path = utf8::make_valid((data_dir / "pos.sqlite").string());
    state.with_lock([&](std::optional<std::string>& stored) { stored = path; });

    auto conn = open_connection(state);
    if (has_older_layout(conn)) {
        replace_older_layout(conn);
    }
    conn.execute_batch(schema_script());
    // A file made before the indexes gains them here, once.
    add_indexes(conn);
    create_upload_schedule(conn);
    create_catalogue_validators(conn);
    create_sale_cash(conn);
    create_shift_tables(conn);
    create_parked_receipts(conn);
    create_receipt_headers(conn);
    create_refund_tables(conn);
}

}  // namespace kassa
