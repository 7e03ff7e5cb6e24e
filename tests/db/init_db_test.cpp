/*
 * Puts the data folder into different states (absent, already in use, unwritable, not a database,
 * an older layout), runs init_db over it and checks what the start leaves behind. The tests built
 * on store_fixture send commands through the application's own path, while raw_db prepares or
 * reads the same file directly, so a result does not rest on the commands alone. Preparation has
 * to come before init(), which creates or converts the file. The database path kept in the shared
 * state decides how later commands fail: with it unset they report that nothing is initialized,
 * with it set they try the file again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "db/schema.hpp"
#include "db_support.hpp"

namespace kassa {
namespace {

using testing::raw_db;
using testing::sale_json;
using testing::store_fixture;
using testing::temp_dir;

// The expected result of layout() for a current database. Each column reads name, declared type,
// NOT NULL flag, primary key position: "id TEXT 0 1" is a text key without NOT NULL, "sku TEXT 1
// 0" a required plain column. Column order counts too, so a change to the schema script has to be
// repeated here.
const char* const current_layout =
    "products: id TEXT 0 1, sku TEXT 1 0, name TEXT 1 0, category TEXT 1 0, price REAL 1 0, "
    "photo_url TEXT 0 0, updated_at TEXT 1 0\n"
    "sales: id INTEGER 0 1, sale_uuid TEXT 1 0, timestamp TEXT 1 0, user_id TEXT 1 0, "
    "device_id TEXT 1 0, point_id TEXT 1 0, payment_method TEXT 1 0, total REAL 1 0, "
    "status TEXT 1 0, error_reason TEXT 0 0\n"
    "sale_lines: id INTEGER 0 1, sale_uuid TEXT 1 0, product_id TEXT 1 0, name TEXT 1 0, "
    "unit_price REAL 1 0, qty REAL 1 0";

// The indexes init_db adds, as "name: table" lines.
const char* const current_indexes =
    "products_by_name: products\nsale_lines_by_sale: sale_lines\nsales_waiting: sales";

std::string indexes(raw_db& raw) {
    // SQLite makes its own sqlite_autoindex entries for PRIMARY KEY and UNIQUE constraints, such
    // as the one on sales.sale_uuid. They are left out so that only indexes created by name are
    // compared, sorted so that creation order does not matter. With none the result is an empty
    // string.
    return raw.query(
        "SELECT name || ': ' || tbl_name FROM sqlite_master WHERE type = 'index' AND name NOT "
        "LIKE 'sqlite_autoindex%' ORDER BY name");
}

// The three tables' columns as "table: name TYPE notnull pk, ...".
std::string layout(raw_db& raw) {
    std::string out;
    for (const char* table : {"products", "sales", "sale_lines"}) {
        if (!out.empty()) {
            out += '\n';
        }
        out += std::string(table) + ": " +
               raw.query(std::string("SELECT group_concat(name || ' ' || type || ' ' || "
                                     "\"notnull\" || ' ' || pk, ', ') FROM pragma_table_info('") +
                         table + "')");
    }
    return out;
}

TEST(schema, script_text) {
    // The text is compared whole, so any edit to the script shows up here. IF NOT EXISTS is what
    // lets the script run over a file in use: present tables stay as they are, even with other
    // columns. The named indexes are not part of it; init_db adds them separately.
    EXPECT_EQ(schema_script(),
              "PRAGMA journal_mode = WAL;\n"
              "CREATE TABLE IF NOT EXISTS products (id TEXT PRIMARY KEY, sku TEXT NOT NULL, "
              "name TEXT NOT NULL, category TEXT NOT NULL, price REAL NOT NULL, photo_url TEXT, "
              "updated_at TEXT NOT NULL);\n"
              "CREATE TABLE IF NOT EXISTS sales (id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "sale_uuid TEXT NOT NULL UNIQUE, timestamp TEXT NOT NULL, user_id TEXT NOT NULL, "
              "device_id TEXT NOT NULL, point_id TEXT NOT NULL, payment_method TEXT NOT NULL, "
              "total REAL NOT NULL, status TEXT NOT NULL, error_reason TEXT);\n"
              "CREATE TABLE IF NOT EXISTS sale_lines (id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "sale_uuid TEXT NOT NULL, product_id TEXT NOT NULL, name TEXT NOT NULL, "
              "unit_price REAL NOT NULL, qty REAL NOT NULL);");
}

using init_db_command = store_fixture;

// The folder must not exist beforehand, otherwise the test would not show that init_db creates it.
// The stored path is that of the file itself, not of its folder.
TEST_F(init_db_command, first_start_creates_directory_file_tables_and_wal) {
    ASSERT_FALSE(std::filesystem::exists(data_dir));
    init();
    EXPECT_TRUE(std::filesystem::is_directory(data_dir));
    EXPECT_TRUE(std::filesystem::is_regular_file(db_file()));
    EXPECT_EQ(db.path(), db_file().string());
    raw_db raw(db_file());
    EXPECT_EQ(layout(raw), current_layout);
    EXPECT_EQ(raw.query("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(indexes(raw), current_indexes);
    EXPECT_EQ(raw.query("SELECT count(*) FROM sqlite_master WHERE type IN ('trigger','view')"),
              "0");
}

TEST_F(init_db_command, a_file_without_the_indexes_gains_them_and_the_reads_use_them) {
    {
        std::filesystem::create_directories(data_dir);
        raw_db raw(db_file());
        // The script alone gives the current tables without the named indexes, which is just the
        // state this test needs. The row added next shows that gaining the indexes does not
        // rebuild or empty the table.
        raw.exec(schema_script());
        raw.exec(
            "INSERT INTO sales (sale_uuid, timestamp, user_id, device_id, point_id, "
            "payment_method, total, status) VALUES ('old', 't', 'u', 'd', 'p', 'cash', 1, "
            "'pending');");
    }
    init();
    raw_db raw(db_file());
    EXPECT_EQ(indexes(raw), current_indexes);
    EXPECT_EQ(raw.query("SELECT sale_uuid FROM sales"), "old");
    // The catalogue's read and those of get_pending_sales: each finds its rows through an index,
    // with no sort.
    struct plan_case {
        const char* sql;
        const char* index;
    };
    for (const auto& c :
         {plan_case{"SELECT sale_uuid, timestamp, user_id, device_id, point_id, payment_method, "
                    "total, status FROM sales WHERE status IN ('pending','failed') ORDER BY id "
                    "ASC LIMIT ?1",
                    "USING INDEX sales_waiting"},
          plan_case{"SELECT product_id, name, unit_price, qty FROM sale_lines WHERE sale_uuid = ?1",
                    "USING INDEX sale_lines_by_sale"},
          plan_case{"SELECT id, sku, name, category, price, photo_url, updated_at FROM products "
                    "ORDER BY name",
                    "USING COVERING INDEX products_by_name"}}) {
        // EXPLAIN QUERY PLAN describes the statement without running it, so ?1 can stay unbound
        // and the tables may be nearly empty. "TEMP B-TREE" is how SQLite reports a separate
        // sorting step. A covering index holds all the columns the query reads, so the table
        // itself is not visited.
        const std::string plan = raw.query(std::string("EXPLAIN QUERY PLAN ") + c.sql);
        EXPECT_NE(plan.find(c.index), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
}

// CREATE TABLE IF NOT EXISTS leaves these narrow tables alone, and the TEXT id keeps products from
// counting as the older layout. The columns to index are therefore missing in all three, and the
// start has to go on without the indexes instead of failing.
TEST_F(init_db_command, a_file_whose_tables_lack_the_indexed_columns_still_opens) {
    {
        std::filesystem::create_directories(data_dir);
        raw_db raw(db_file());
        raw.exec(
            "CREATE TABLE products (id TEXT PRIMARY KEY);"
            "CREATE TABLE sales (sale_uuid TEXT);"
            "CREATE TABLE sale_lines (name TEXT);");
    }
    init();
    raw_db raw(db_file());
    EXPECT_EQ(indexes(raw), "");
}

// The sales are the user's alone: folder 0700, database and its WAL files 0600, whatever the
// umask, and an existing folder or file left open to others is tightened on the next start.
TEST_F(init_db_command, folder_and_database_files_are_private) {
    const auto mode_of = [](const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file
        // type that st_mode also holds, so the result compares directly with 0700 or 0600.
        return st.st_mode & 07777;
    };
    // With this umask, files and folders created with the usual modes would be readable by others
    // (0644 and 0755), so the checks pass only if the modes are set on purpose. The umask belongs
    // to the whole process, hence the old value is put back at the end.
    const mode_t old_mask = ::umask(022);
    // The order matters: the second pass loosens the folder and database that the first pass
    // created.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing, open to others" : "first start");
        if (existing) {
            std::filesystem::permissions(data_dir, std::filesystem::perms(0755));
            for (const char* name : {"pos.sqlite", "pos.sqlite-wal", "pos.sqlite-shm"}) {
                // Opening for append creates a missing file and leaves the content of a present
                // one alone. SQLite normally removes the WAL and shared-memory files when the last
                // connection closes, so they may have to be made again here before their modes can
                // be loosened.
                std::ofstream(data_dir / name, std::ios::app).flush();
                std::filesystem::permissions(data_dir / name, std::filesystem::perms(0644));
            }
        }
        init();
        // A connection that writes keeps the WAL and shared-memory files open.
        auto conn = open_connection(db);
        conn.execute_batch("CREATE TABLE IF NOT EXISTS probe (x); INSERT INTO probe VALUES (1);");
        EXPECT_EQ(mode_of(data_dir), 0700u);
        for (const char* name : {"pos.sqlite", "pos.sqlite-wal", "pos.sqlite-shm"}) {
            EXPECT_EQ(mode_of(data_dir / name), 0600u) << name;
        }
    }
    ::umask(old_mask);
}

TEST_F(init_db_command, second_call_keeps_every_row) {
    init();
    ok("cache_products", {{"products", json::array({testing::product_json("p1", "Чай")})}});
    ok("insert_pending_sale", {{"sale", sale_json("s1")}});
    ok("insert_pending_sale", {{"sale", sale_json("s2")}});
    ok("mark_sale_synced", {{"saleUuid", "s2"}});
    init();
    raw_db raw(db_file());
    EXPECT_EQ(raw.query("SELECT id FROM products"), "p1");
    EXPECT_EQ(raw.query("SELECT sale_uuid, status FROM sales ORDER BY id"),
              "s1|pending\ns2|synced");
    // Each sale from sale_json has two lines here, so two sales give four. The synced sale keeps
    // its lines as well: a restart on the current layout removes nothing.
    EXPECT_EQ(raw.query("SELECT count(*) FROM sale_lines"), "4");
}

// WAL mode is recorded in the database file, but synchronous is a setting of the single connection
// and has to be made anew on each open. That is why two connections are checked after one init;
// the value 2 means FULL.
TEST_F(init_db_command, every_connection_is_wal_with_full_synchronous) {
    init();
    for (int i = 0; i < 2; ++i) {
        auto conn = open_connection(db);
        auto sync = conn.prepare("PRAGMA synchronous");
        ASSERT_TRUE(sync.step());
        EXPECT_EQ(sync.integer(0), 2);
        auto mode = conn.prepare("PRAGMA journal_mode");
        ASSERT_TRUE(mode.step());
        EXPECT_EQ(mode.text(0), "wal");
    }
}

// The failure comes before a path is stored, so the next command reports an uninitialized database
// and not a file error. These tests build their own handle and state because the fixture's handle
// points to a usable folder.
TEST(init_db_failures, unknown_path_leaves_the_state_empty) {
    fixed_app_handle app{std::nullopt};
    db_state db;
    auto result = dispatch_command("init_db", json::object(), app, db);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error(), "unknown path");
    EXPECT_EQ(db.path(), std::nullopt);
    EXPECT_EQ(dispatch_command("get_products", json::object(), app, db)->error(),
              "db not initialized");
}

TEST(init_db_failures, directory_that_cannot_be_created) {
    temp_dir tmp;
    std::ofstream(tmp.path() / "plain-file") << "x";
    struct dir_case {
        std::filesystem::path dir;
        const char* message;
    };
    // The first folder lies below a plain file, so the path cannot be walked (ENOTDIR, 20). The
    // second is itself the plain file, so the name is taken by something that is not a folder
    // (EEXIST, 17). Both leave the path unset.
    for (const auto& c :
         {dir_case{tmp.path() / "plain-file" / "kg.zelvora.pos", "Not a directory (os error 20)"},
          dir_case{tmp.path() / "plain-file", "File exists (os error 17)"}}) {
        fixed_app_handle app{c.dir};
        db_state db;
        EXPECT_EQ(dispatch_command("init_db", json::object(), app, db)->error(), c.message)
            << c.dir;
        EXPECT_EQ(db.path(), std::nullopt);
        EXPECT_EQ(dispatch_command("get_pending_sales", json::object(), app, db)->error(),
                  "db not initialized");
    }
}

// Unlike a folder that cannot be created, this failure comes after the path has been stored. A
// later command therefore reports the open error again instead of "db not initialized", and could
// succeed once the obstacle is gone.
TEST_F(init_db_command, a_file_that_cannot_be_opened_keeps_its_path_stored) {
    std::filesystem::create_directories(db_file());  // a directory where the file should be
    const std::string expected = "unable to open database file: " + db_file().string();
    EXPECT_EQ(fails("init_db"), expected);
    EXPECT_EQ(db.path(), db_file().string());
    // Later commands try the stored path again.
    EXPECT_EQ(fails("get_products"), expected);
}

TEST_F(init_db_command, a_file_that_is_not_a_database_reports_sqlite_text) {
    std::filesystem::create_directories(data_dir);
    // The file needs content: SQLite accepts a zero-length file as a new, empty database, while
    // these bytes fail its header check.
    std::ofstream(db_file(), std::ios::binary) << std::string(4096, 'z');
    EXPECT_EQ(fails("init_db"), "file is not a database");
    EXPECT_EQ(fails("get_products"), "file is not a database");
}

TEST_F(init_db_command, directory_name_that_is_not_utf8_is_stored_with_replacement_characters) {
    // A lone E9 byte is not valid UTF-8. The folder is created under its raw bytes, but the stored
    // path is text, with U+FFFD (EF BF BD) in place of the byte. The two then name different
    // places, so the outcome of init_db is not checked, only the folder and the stored path.
    data_dir = tmp.path() / "caf\xE9";
    app = fixed_app_handle{data_dir};
    (void)call("init_db");
    EXPECT_TRUE(std::filesystem::is_directory(data_dir));
    EXPECT_EQ(db.path(), (tmp.path() / "caf\xEF\xBF\xBD" / "pos.sqlite").string());
}

TEST_F(init_db_command, a_broken_lock_fails_every_later_command) {
    init();
    // The exception reaches the caller of with_lock and also leaves the lock marked as broken. The
    // mark stays: even init_db, which would store a fresh path, is refused afterwards.
    EXPECT_THROW(db.with_lock([](std::optional<std::string>&) -> int {
        throw std::runtime_error("holder failed");
    }),
                 std::runtime_error);
    for (const char* name : {"init_db", "get_products", "get_pending_sales"}) {
        EXPECT_EQ(fails(name), "db lock error") << name;
    }
}

// ---- older layout ----------------------------------------------------------------------------

// An old database: products.id declared with `id_decl` (empty: no id column), a sales queue in
// three states with lines, and a cached product.
void write_old_database(const std::filesystem::path& file, const std::string& id_decl) {
    std::filesystem::create_directories(file.parent_path());
    raw_db raw(file);
    // An empty id_decl leaves the column out altogether. The product insert names only name and
    // price, so the same statement fits each declaration, with or without an id.
    raw.exec("CREATE TABLE products (" + (id_decl.empty() ? "" : "id " + id_decl + ", ") +
             "name TEXT, price REAL);");
    raw.exec("INSERT INTO products (name, price) VALUES ('Old tea', 5);");
    // Differs from the current table in ways the conversion has to bridge: user_id is an integer
    // and device_id is absent. User 42 must come out as the text "42" and the device as an empty
    // string.
    raw.exec(
        "CREATE TABLE sales (id INTEGER PRIMARY KEY AUTOINCREMENT, sale_uuid TEXT, timestamp "
        "TEXT, user_id INTEGER, point_id TEXT, payment_method TEXT, total REAL, status TEXT, "
        "error_reason TEXT);");
    raw.exec(
        "CREATE TABLE sale_lines (id INTEGER PRIMARY KEY AUTOINCREMENT, sale_uuid TEXT, "
        "product_id INTEGER, name TEXT, unit_price REAL, qty INTEGER);");
    // Row numbers out of insert order on purpose: the queue order is the old row number.
    raw.exec(
        "INSERT INTO sales VALUES (7, 'b-failed', '2026-01-02', 42, 'pt', 'card', 12.5, "
        "'failed', 'HTTP 500');"
        "INSERT INTO sales VALUES (3, 'a-pending', '2026-01-03', 42, 'pt', 'cash', 3, "
        "'pending', NULL);"
        "INSERT INTO sales VALUES (5, 'c-synced', '2026-01-01', 42, 'pt', 'cash', 1, 'synced', "
        "NULL);"
        "INSERT INTO sale_lines (sale_uuid, product_id, name, unit_price, qty) VALUES "
        "('b-failed', 1, 'Tea', 2.5, 3), ('a-pending', 2, 'Cake', 3, 1), "
        "('c-synced', 1, 'Tea', 1, 1), ('b-failed', 3, 'Jam', 5, 1);");
}

// One declaration of products.id, and whether init_db must take the file for the older layout and
// rebuild it (true) or keep its tables (false).
struct layout_case {
    const char* id_decl;
    bool older;
};

class older_layout : public store_fixture, public ::testing::WithParamInterface<layout_case> {};

// Runs one start over the old database for each declaration. A kept file still holds its product,
// three sales and four lines; a rebuilt one has the current layout, an empty catalogue and only
// the sales still waiting for upload.
TEST_P(older_layout, is_replaced_only_for_an_integer_or_missing_id) {
    write_old_database(db_file(), GetParam().id_decl);
    init();
    raw_db raw(db_file());
    EXPECT_EQ(raw.query("PRAGMA journal_mode"), "wal");
    // A kept products table of its own columns gets no catalogue index.
    EXPECT_EQ(indexes(raw), GetParam().older
                                ? current_indexes
                                : "sale_lines_by_sale: sale_lines\nsales_waiting: sales");
    if (!GetParam().older) {
        EXPECT_EQ(raw.query("SELECT name FROM products"), "Old tea");
        EXPECT_EQ(raw.query("SELECT count(*) FROM sales"), "3");
        EXPECT_EQ(raw.query("SELECT count(*) FROM sale_lines"), "4");
        return;
    }
    EXPECT_EQ(layout(raw), current_layout);
    EXPECT_EQ(raw.query("SELECT count(*) FROM products"), "0");
    // Old row numbers 3, 5 and 7 belong to a-pending, c-synced and b-failed. The synced sale is
    // not carried over, and the other two keep the order of their old numbers, not the order in
    // which they were inserted. The failed one also keeps its reason.
    EXPECT_EQ(raw.query("SELECT sale_uuid, device_id, status, error_reason FROM sales ORDER BY id"),
              "a-pending||pending|NULL\nb-failed||failed|HTTP 500");
    // The carried sales are served by the commands like any other.
    const auto pending = ok("get_pending_sales");
    ASSERT_EQ(pending.size(), 2U);
    EXPECT_EQ(pending[0].dump(),
              R"({"saleUuid":"a-pending","timestamp":"2026-01-03","userId":"42","deviceId":"",)"
              R"("pointId":"pt","paymentMethod":"cash","total":3.0,"status":"pending","lines":[)"
              R"({"productId":"2","name":"Cake","unitPrice":3.0,"qty":1.0}]})");
    EXPECT_EQ(pending[1]["lines"].dump(),
              R"([{"productId":"1","name":"Tea","unitPrice":2.5,"qty":3.0},)"
              R"({"productId":"3","name":"Jam","unitPrice":5.0,"qty":1.0}])");
    // The carried sales were made before the shifts: the first shift starts after them.
    EXPECT_EQ(ok("get_shift_report")["sales"], 0);
    // New sales continue the queue after the carried ones.
    ok("insert_pending_sale", {{"sale", sale_json("new")}});
    // The new sale must get a higher row number than the carried ones, since the queue is read in
    // that order.
    EXPECT_EQ(ok("get_pending_sales").back()["saleUuid"], "new");
    EXPECT_EQ(ok("get_shift_report")["sales"], 1);
}

// The declared type has to be INTEGER as a whole, in any letter case. PRIMARY KEY is a constraint
// and not part of the type, so it makes no difference, while INT, BIGINT and INTEGERS do not match
// and their files are kept.
INSTANTIATE_TEST_SUITE_P(declared_types, older_layout,
                         ::testing::Values(layout_case{"INTEGER PRIMARY KEY", true},
                                           layout_case{"integer primary key", true},
                                           layout_case{"Integer", true}, layout_case{"", true},
                                           layout_case{"INT PRIMARY KEY", false},
                                           layout_case{"BIGINT", false},
                                           layout_case{"TEXT PRIMARY KEY", false},
                                           layout_case{"INTEGERS", false}),
                         [](const auto& info) {
                             // GoogleTest needs a unique, non-empty name of letters, digits and
                             // underscores for each case, so "INTEGER PRIMARY KEY" becomes
                             // INTEGER_PRIMARY_KEY and the empty declaration gets a name of its
                             // own. The cast is there because isalnum is undefined for negative
                             // char values.
                             std::string name = info.param.id_decl;
                             if (name.empty()) {
                                 return std::string("no_id_column");
                             }
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                             }
                             return name;
                         });

// Upper-casing limited to ASCII would leave the two bytes of the dotless i unchanged; the type
// would not match and the old tables would stay, failing the layout check.
TEST_F(init_db_command, older_layout_with_dotless_i_upper_cases_to_integer) {
    // Full Unicode upper-casing: U+0131 (dotless i) upper-cases to a plain I.
    write_old_database(db_file(), "\xC4\xB1nteger");
    init();
    raw_db raw(db_file());
    EXPECT_EQ(layout(raw), current_layout);
}

TEST_F(init_db_command, failed_migration_leaves_the_old_database_intact) {
    write_old_database(db_file(), "INTEGER PRIMARY KEY");
    {
        // Make the replacement fail half-way: the old line table is a view, which DROP TABLE
        // refuses after the waiting sales have been read.
        raw_db raw(db_file());
        // The rows move to line_rows and the view shows them under the old name, so reading the
        // lines still works and only the later drop fails.
        raw.exec(
            "ALTER TABLE sale_lines RENAME TO line_rows;"
            "CREATE VIEW sale_lines AS SELECT * FROM line_rows;");
    }
    EXPECT_EQ(fails("init_db"), "use DROP VIEW to delete view sale_lines");
    raw_db raw(db_file());
    EXPECT_EQ(raw.query("SELECT type FROM pragma_table_info('products') WHERE name='id'"),
              "INTEGER");
    EXPECT_EQ(raw.query("SELECT name FROM products"), "Old tea");
    // The inner query sorts first, since group_concat has no order of its own here. All three
    // sales are back, including the synced one that a completed conversion would leave out.
    EXPECT_EQ(raw.query("SELECT group_concat(sale_uuid) FROM (SELECT sale_uuid FROM sales "
                        "ORDER BY id)"),
              "a-pending,c-synced,b-failed");
    EXPECT_EQ(raw.query("SELECT count(*) FROM line_rows"), "4");
    EXPECT_EQ(raw.query("SELECT count(*) FROM sqlite_temp_master"), "0");
}

TEST_F(init_db_command, older_queue_with_few_columns_is_carried_whole) {
    {
        std::filesystem::create_directories(data_dir);
        raw_db raw(db_file());
        // No status (nothing says what was uploaded), no total, a repeated sale_uuid, and a
        // column name that needs quoting.
        raw.exec(
            "CREATE TABLE products (id integer);"
            "CREATE TABLE sales (sale_uuid TEXT, \"time\"\"stamp\" TEXT, user_id TEXT);"
            "INSERT INTO sales VALUES ('x', 't1', 'u1'), ('y', 't2', NULL), "
            "('x', 't3', 'u3');"
            "CREATE TABLE sale_lines (sale_uuid TEXT, name TEXT, qty REAL);"
            "INSERT INTO sale_lines VALUES ('y', 'Tea', 2), ('x', 'Jam', 1);");
    }
    init();
    raw_db raw(db_file());
    EXPECT_EQ(layout(raw), current_layout);
    // Of the two rows for x the first stays (user u1) and the later one is dropped, as sale_uuid
    // is unique now. The oddly named column is not timestamp, so that field is blank, as is y's
    // NULL user. A missing total becomes 0, and a missing status counts as pending, so the sale is
    // not lost.
    EXPECT_EQ(raw.query("SELECT sale_uuid, timestamp, user_id, total, status FROM sales "
                        "ORDER BY id"),
              "x||u1|0.0|pending\ny|||0.0|pending");
    // The line of x appears once although two old rows had that sale_uuid. Missing product_id and
    // unit_price become an empty string and 0.
    EXPECT_EQ(raw.query("SELECT sale_uuid, product_id, name, unit_price, qty FROM sale_lines "
                        "ORDER BY id"),
              "y||Tea|0.0|2.0\nx||Jam|0.0|1.0");
}

// The integer products.id alone marks the file as older. With no sales or sale_lines table there
// is nothing to carry, and the rebuild must not fail on reading them.
TEST_F(init_db_command, older_layout_without_queue_tables_is_rebuilt) {
    {
        std::filesystem::create_directories(data_dir);
        raw_db raw(db_file());
        raw.exec(
            "CREATE TABLE products (id INTEGER PRIMARY KEY, name TEXT);"
            "INSERT INTO products (name) VALUES ('x');");
    }
    init();
    raw_db raw(db_file());
    EXPECT_EQ(layout(raw), current_layout);
    EXPECT_EQ(ok("get_pending_sales"), json::array());
}

}  // namespace
}  // namespace kassa
