/*
 * Support for tests that run commands against a SQLite database in a temporary folder. The fixture
 * sends each command through the dispatcher and turns an unexpected outcome into a test failure,
 * while a separate raw connection can read or change the same file without going through the
 * commands. Two builders make product and sale arguments with predictable values.
 */
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/commands.hpp"
#include "core/app_handle.hpp"
#include "db/db_state.hpp"
#include "temp_dir.hpp"

namespace kassa::testing {

// A raw connection for looking at (or preparing) a database behind the commands' back.
class raw_db {
  public:
    // SQLite creates a missing file but not a missing folder, so the parent folder must exist
    // already.
    explicit raw_db(const std::filesystem::path& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
    }
    // The connection has a single owner; a copy would close the same handle twice.
    raw_db(const raw_db&) = delete;
    raw_db& operator=(const raw_db&) = delete;
    raw_db(raw_db&&) = delete;
    raw_db& operator=(raw_db&&) = delete;
    ~raw_db() { sqlite3_close_v2(db_); }

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            // The message is copied before SQLite's buffer is freed, since the exception needs it
            // afterwards.
            std::string message = err != nullptr ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(message + " in: " + sql);
        }
    }
    // Each row's columns joined with '|', rows joined with '\n'; NULL reads as "NULL".
    std::string query(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        // Only the first statement in the text is compiled; use exec() for several.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
        }
        // Finalizes the statement on every way out, including the throw after the loop.
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(stmt, &sqlite3_finalize);
        std::string out;
        int rc = 0;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (!out.empty()) {
                out += '\n';
            }
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i > 0) {
                    out += '|';
                }
                const auto* text = sqlite3_column_text(stmt, i);
                // SQLite converts numbers to text here and gives a null pointer for NULL, so the
                // rows (1, NULL) and (2, x) read as "1|NULL\n2|x".
                out += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
            }
        }
        // The loop stops at anything but a row, so an error midway throws and no partial result is
        // returned.
        if (rc != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        return out;
    }
    // The connection stays owned by this object; callers must not close it.
    [[nodiscard]] sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// A data directory in a fresh temp dir, the shared state, and the commands reached the way the
// page reaches them: through the dispatcher.
class store_fixture : public ::testing::Test {
  protected:
    // The order of these members matters: each path is built from the one before, and destruction
    // runs backwards, so the database state goes before the temporary folder.
    temp_dir tmp;
    std::filesystem::path data_dir = tmp.path() / "data" / "kg.zelvora.pos";
    fixed_app_handle app{data_dir};
    db_state db;

    [[nodiscard]] std::filesystem::path db_file() const { return data_dir / "pos.sqlite"; }

    outcome call(std::string_view name, const json& args = json::object()) {
        auto result = dispatch_command(name, args, app, db);
        if (!result) {
            // Marks the test as failed without stopping it. Because of this, fails() cannot pass
            // merely because a command name is unknown.
            ADD_FAILURE() << "command not handled: " << name;
            return outcome::failure("not handled");
        }
        return *result;
    }
    // Runs a command that must succeed and returns its value.
    json ok(std::string_view name, const json& args = json::object()) {
        auto result = call(name, args);
        // A failed expectation does not end the test, so the value is still returned and the
        // caller goes on with it.
        EXPECT_TRUE(result.ok) << name << ": " << result.value.dump();
        return result.json_value();
    }
    // Runs a command that must fail and returns its error text.
    std::string fails(std::string_view name, const json& args = json::object()) {
        auto result = call(name, args);
        EXPECT_FALSE(result.ok) << name << " succeeded with " << result.value_dump();
        return result.error();
    }
    // Not called by the fixture itself, so a test can prepare the file first.
    void init() { ok("init_db"); }
};

inline json product_json(const std::string& id, const std::string& name, double price = 10) {
    return json{{"id", id},
                {"sku", "SKU-" + id},
                {"name", name},
                {"category", "Misc"},
                {"price", price},
                {"photoUrl", nullptr},
                {"updatedAt", "2026-01-01T00:00:00Z"}};
}

inline json sale_json(const std::string& uuid, int line_count = 2,
                      const std::string& timestamp = "2026-03-01T10:00:00Z") {
    // Starts as an explicit array so that a sale with no lines carries [] and not null.
    json lines = json::array();
    double total = 0;
    for (int i = 0; i < line_count; ++i) {
        const double price = 10.5 + i;
        lines.push_back(json{{"productId", "p" + std::to_string(i)},
                             {"name", "Товар " + std::to_string(i)},
                             {"unitPrice", price},
                             {"qty", i + 1}});
        // Keeps the total equal to the sum of the lines: two lines give 10.5 × 1 + 11.5 × 2 =
        // 33.5. Prices in halves are exact in binary, so small totals compare without rounding.
        total += price * (i + 1);
    }
    return json{{"saleUuid", uuid},  {"timestamp", timestamp}, {"userId", "u-1"},
                {"deviceId", "d-1"}, {"pointId", "pt-1"},      {"paymentMethod", "cash"},
                {"total", total},    {"status", "pending"},    {"lines", lines}};
}

}  // namespace kassa::testing
