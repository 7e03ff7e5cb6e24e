#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/handle.hpp"

namespace kassa::sqlite {

// A failure of the database layer. what() is the text that reaches the page unchanged: SQLite's
// own message for SQLite failures, or this layer's conversion message for a stored value of the
// wrong kind.
class error : public std::runtime_error {
  public:
    explicit error(const std::string& message, int code = SQLITE_ERROR)
        : std::runtime_error(message), code_(code) {}
    [[nodiscard]] int code() const noexcept { return code_; }

  private:
    int code_;
};

class statement;

// One open database connection; closed when the object goes away.
class connection {
  public:
    // Opens `path` with sqlite3_open_v2 and the given flags. On failure throws with SQLite's
    // message; for a file that cannot be opened (SQLITE_CANTOPEN) the message is followed by
    // ": " and the path.
    static connection open(const std::string& path, int flags);

    connection(connection&&) noexcept = default;
    connection& operator=(connection&&) noexcept = default;
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
    ~connection() = default;

    [[nodiscard]] sqlite3* handle() const noexcept { return db_.get(); }

    void busy_timeout(int milliseconds);

    // Prepares one statement; the text must hold exactly one (trailing whitespace allowed).
    [[nodiscard]] statement prepare(std::string_view sql);

    // Runs a script statement by statement in text order: each is prepared and stepped once, a
    // row it yields is ignored, and the first failing statement ends the batch with its error
    // (statements after it are not run; those before it keep their effect).
    void execute_batch(std::string_view script);

    // True while the connection is inside an explicit transaction.
    [[nodiscard]] bool in_transaction() const noexcept;

    // SQLite's message for the last failure on this connection.
    [[nodiscard]] std::string last_message() const;

    // The extended result code of the last failure on this connection.
    [[nodiscard]] int last_code() const noexcept;

    [[noreturn]] void fail() const;

  private:
    explicit connection(sqlite3* db) : db_(db) {}
    ::kassa::handle<sqlite3, sqlite3_close_v2> db_;
};

// One prepared statement with numbered parameters (?1, ?2, ...); finalized when it goes away.
class statement {
  public:
    statement(statement&&) noexcept = default;
    statement& operator=(statement&&) noexcept = default;
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;
    ~statement() = default;

    // Binding checks that the index names one of the statement's parameters.
    statement& bind(int index, std::string_view text);
    statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    statement& bind(int index, double value);
    statement& bind(int index, std::int64_t value);
    statement& bind(int index, const std::optional<std::string>& text);
    statement& bind_null(int index);

    // Binds the values to ?1, ?2, ... in order after a reset; the statement must have exactly as
    // many parameters as values are given, else it fails without binding.
    template <class... Values>
    statement& bind_all(const Values&... values) {
        check_parameter_count(static_cast<int>(sizeof...(Values)));
        reset();
        int index = 0;
        (bind(++index, values), ...);
        return *this;
    }

    // Steps once: true when a row is ready, false when the statement is done.
    bool step();
    // Steps until done, ignoring rows; for statements run for their effect.
    void run();
    void reset();

    // Typed reads of the current row. Each fails with a conversion message naming the column
    // when the stored value is of the wrong kind.
    [[nodiscard]] std::string text(int column) const;
    [[nodiscard]] std::optional<std::string> optional_text(int column) const;
    // The same reads without a copy: valid until the next step, reset or read of the column.
    [[nodiscard]] std::string_view text_view(int column) const;
    [[nodiscard]] std::optional<std::string_view> optional_text_view(int column) const;
    [[nodiscard]] double real(int column) const;
    [[nodiscard]] std::int64_t integer(int column) const;

    [[nodiscard]] int parameter_count() const noexcept;
    [[nodiscard]] sqlite3_stmt* handle() const noexcept { return stmt_.get(); }

  private:
    friend class connection;
    statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

    void check_bind(int rc) const;
    void check_parameter_count(int given) const;
    void check_column(int column) const;
    [[noreturn]] void fail() const;
    [[noreturn]] void conversion_failure(int column, std::string_view expected) const;

    sqlite3* db_;
    ::kassa::handle<sqlite3_stmt, sqlite3_finalize> stmt_;
};

// "BEGIN DEFERRED" (or "BEGIN IMMEDIATE") on construction; "COMMIT" on commit(). Going away
// without a successful commit runs "ROLLBACK" when the connection is still inside a transaction;
// its outcome is ignored.
class transaction {
  public:
    enum class kind {
        // Takes the write lock at the first write. For reads, and for work that writes before it
        // reads.
        deferred,
        // Takes the write lock at the start, waiting for another writer under the busy timeout.
        // For work that reads and then writes what it read: in WAL mode a deferred transaction
        // whose snapshot another connection has since committed past fails at its first write
        // with "database is locked" at once, without waiting.
        immediate,
    };

    explicit transaction(connection& conn, kind k = kind::deferred);
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;
    transaction(transaction&&) = delete;
    transaction& operator=(transaction&&) = delete;
    ~transaction();

    void commit();

  private:
    connection& conn_;
    bool committed_ = false;
};

// Name of a SQLite storage class as the conversion messages spell it.
std::string_view storage_class_name(int type) noexcept;

// The identifier as a double-quoted SQL identifier, inner quotes doubled.
std::string quote_identifier(std::string_view name);

// The first column of the first row `sql` gives with `arg` bound to ?1, as an integer; nullopt
// when there is no row or the value is NULL.
std::optional<std::int64_t> optional_integer(connection& conn, std::string_view sql,
                                             std::int64_t arg);

}  // namespace kassa::sqlite
