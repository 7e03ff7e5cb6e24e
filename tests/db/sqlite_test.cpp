/*
 * Runs the SQLite wrapper against a real file and compares results and error texts exactly. The
 * fixture opens one connection on a new file and creates table t. Tests drive that connection, and
 * several also seed or read the same file through a separate raw_db, so stored data is not judged
 * by the wrapper alone. Expected failures go through message_of, which turns a thrown
 * sqlite::error into its text.
 */
#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db_support.hpp"

namespace kassa {
namespace {

using testing::raw_db;
using testing::temp_dir;

class sqlite_layer : public ::testing::Test {
  protected:
    temp_dir tmp;
    std::filesystem::path file = tmp.path() / "t.sqlite";
    // conn is declared after tmp and file because its initialiser needs the path. Members are
    // destroyed in reverse order, so the connection closes before tmp goes away.
    sqlite::connection conn = sqlite::connection::open(
        file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE);

    void SetUp() override {
        conn.execute_batch("CREATE TABLE t (a TEXT, b REAL, c BLOB, d INTEGER);");
    }

    // Gives an empty string when fn does not throw, so a comparison with an expected text fails in
    // that case too. Exceptions of other types pass through and fail the test.
    std::string message_of(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const sqlite::error& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(sqlite_layer, sqlite_messages_pass_through_unchanged) {
    EXPECT_EQ(message_of([&] { (void)conn.prepare("SELEC 1"); }), "near \"SELEC\": syntax error");
    EXPECT_EQ(message_of([&] { (void)conn.prepare("SELECT nope FROM t"); }),
              "no such column: nope");
    // SQLITE_OPEN_CREATE creates the file but not its parent directories, so this open has to
    // fail.
    const auto missing = tmp.path() / "no" / "such" / "dir.sqlite";
    EXPECT_EQ(message_of([&] {
                  (void)sqlite::connection::open(missing.string(),
                                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
              }),
              "unable to open database file: " + missing.string());
}

TEST_F(sqlite_layer, bind_checks_the_parameter_index) {
    auto stmt = conn.prepare("INSERT INTO t (a, b) VALUES (?1, ?2)");
    EXPECT_EQ(stmt.parameter_count(), 2);
    // Indexes count from 1, so 0 and 3 lie just outside the valid range of 1 to 2.
    EXPECT_EQ(message_of([&] { stmt.bind(0, "x"); }),
              "invalid parameter index 0: the statement has 2 parameters");
    EXPECT_EQ(message_of([&] { stmt.bind(3, 1.0); }),
              "invalid parameter index 3: the statement has 2 parameters");
    stmt.bind(1, "x").bind(2, 2.0);
    stmt.run();
    raw_db raw(file);
    EXPECT_EQ(raw.query("SELECT a, b FROM t"), "x|2.0");
}

TEST_F(sqlite_layer, typed_reads_name_the_column_on_the_wrong_kind) {
    raw_db raw(file);
    raw.exec("INSERT INTO t VALUES ('text', 'not a number', x'00ff', 7);");
    // Column types only steer conversion: b REAL turns 3 into 3.0, d INTEGER keeps 1.5 as real,
    // and the cast yields text holding a byte that is not UTF-8.
    raw.exec("INSERT INTO t VALUES (CAST(x'ff' AS TEXT), 3, NULL, 1.5);");
    auto stmt = conn.prepare("SELECT a AS label, b AS price, c, d FROM t ORDER BY rowid");
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.text(0), "text");
    EXPECT_EQ(message_of([&] { (void)stmt.real(1); }),
              "cannot read column `price` (index 1) as real: the stored value is text");
    EXPECT_EQ(message_of([&] { (void)stmt.text(2); }),
              "cannot read column `c` (index 2) as text: the stored value is blob");
    EXPECT_EQ(message_of([&] { (void)stmt.text(3); }),
              "cannot read column `d` (index 3) as text: the stored value is integer");
    EXPECT_EQ(stmt.real(3), 7.0);  // an integer converts to a float
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(message_of([&] { (void)stmt.text(0); }),
              "cannot read column `label` (index 0) as text: the stored text is not valid UTF-8");
    EXPECT_EQ(stmt.real(1), 3.0);
    // A null is a normal result for optional_text but an error for text, as the next check on the
    // same column shows.
    EXPECT_EQ(stmt.optional_text(2), std::nullopt);
    EXPECT_EQ(message_of([&] { (void)stmt.text(2); }),
              "cannot read column `c` (index 2) as text: the stored value is null");
    // Conversion goes one way: the integer 7 reads as 7.0 above, but 1.5 is not cut down to 1.
    EXPECT_EQ(message_of([&] { (void)stmt.integer(3); }),
              "cannot read column `d` (index 3) as integer: the stored value is real");
    EXPECT_FALSE(stmt.step());
}

TEST_F(sqlite_layer, batch_runs_in_order_ignores_rows_and_stops_at_the_first_failure) {
    // No transaction surrounds the batch, so the row 'one' stays after the fourth statement fails.
    // WAL mode is recorded in the file, which is why the raw connection reports it too.
    EXPECT_EQ(message_of([&] {
                  conn.execute_batch(
                      "INSERT INTO t (a) VALUES ('one');\n"
                      "SELECT * FROM t;\n"  // yields a row: not an error
                      "PRAGMA journal_mode = WAL;\n"
                      "INSERT INTO missing VALUES (1);\n"
                      "INSERT INTO t (a) VALUES ('never');");
              }),
              "no such table: missing");
    raw_db raw(file);
    EXPECT_EQ(raw.query("SELECT group_concat(a) FROM t"), "one");
    EXPECT_EQ(raw.query("PRAGMA journal_mode"), "wal");
}

TEST_F(sqlite_layer, transaction_rolls_back_unless_committed) {
    {
        sqlite::transaction tx(conn);
        EXPECT_TRUE(conn.in_transaction());
        conn.execute_batch("INSERT INTO t (a) VALUES ('dropped');");
    }
    EXPECT_FALSE(conn.in_transaction());
    {
        sqlite::transaction tx(conn);
        conn.execute_batch("INSERT INTO t (a) VALUES ('kept');");
        tx.commit();
    }
    {
        // The transaction already ended inside: the guard must not try to end it again.
        sqlite::transaction tx(conn);
        conn.execute_batch("INSERT INTO t (a) VALUES ('also dropped'); ROLLBACK;");
        EXPECT_FALSE(conn.in_transaction());
    }
    raw_db raw(file);
    EXPECT_EQ(raw.query("SELECT group_concat(a) FROM t"), "kept");
}

TEST(sqlite_identifiers, quoting_doubles_inner_quotes) {
    EXPECT_EQ(sqlite::quote_identifier("sale_uuid"), "\"sale_uuid\"");
    // Doubling the inner quote keeps the whole text one identifier instead of ending it after the
    // letter a.
    EXPECT_EQ(sqlite::quote_identifier("a\"; DROP TABLE x; --"), "\"a\"\"; DROP TABLE x; --\"");
}

}  // namespace
}  // namespace kassa
