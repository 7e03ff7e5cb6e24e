/*
 * Puts SQLite's C API behind connection, statement and transaction, and turns its failure codes
 * into sqlite::error. A connection compiles SQL into a statement, which then takes its parameters,
 * is stepped row by row and checks a column's storage class before reading it. A transaction
 * begins in its constructor and rolls back in its destructor unless commit succeeded. Error texts
 * come from the connection's latest error state, so they must be read before another call on that
 * connection replaces it.
 */
#include "db/sqlite.hpp"

#include <string>

#include "core/utf8.hpp"

namespace kassa::sqlite {

namespace {

// The fallback keeps a null pointer out of the std::string constructor, where it would be
// undefined behaviour.
std::string message_of(sqlite3* db) {
    const char* m = sqlite3_errmsg(db);
    return m != nullptr ? std::string(m) : std::string("out of memory");
}

}  // namespace

std::string_view storage_class_name(int type) noexcept {
    switch (type) {
        case SQLITE_INTEGER:
            return "integer";
        case SQLITE_FLOAT:
            return "real";
        case SQLITE_TEXT:
            return "text";
        case SQLITE_BLOB:
            return "blob";
        case SQLITE_NULL:
            return "null";
        default:
            return "unknown";
    }
}

// An embedded quote is doubled, so a"b becomes "a""b" and cannot end the identifier early.
std::string quote_identifier(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('"');
    for (char c : name) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// ---- connection ------------------------------------------------------------------------------

connection connection::open(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    connection conn(raw);  // closes the handle on every path, also after a failed open
    if (rc != SQLITE_OK) {
        // SQLite leaves the handle null when it cannot allocate one; the text then comes from the
        // result code alone.
        std::string message = raw != nullptr ? message_of(raw) : std::string(sqlite3_errstr(rc));
        // The low byte of an extended code is its primary code: SQLITE_CANTOPEN_ISDIR is 526, and
        // 526 & 0xff gives 14, SQLITE_CANTOPEN.
        if ((rc & 0xff) == SQLITE_CANTOPEN) {
            message += ": ";
            message += path;
        }
        throw error(message, rc);
    }
    return conn;
}

void connection::busy_timeout(int milliseconds) {
    if (sqlite3_busy_timeout(db_.get(), milliseconds) != SQLITE_OK) {
        fail();
    }
}

std::string connection::last_message() const {
    return message_of(db_.get());
}

int connection::last_code() const noexcept {
    return sqlite3_extended_errcode(db_.get());
}

void connection::fail() const {
    throw error(last_message(), last_code());
}

// SQLite switches autocommit off from BEGIN until COMMIT or ROLLBACK, including a rollback it
// makes itself after some errors.
bool connection::in_transaction() const noexcept {
    return db_ && sqlite3_get_autocommit(db_.get()) == 0;
}

statement connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    // Owned before the checks, so the throws below still finalize it.
    statement stmt(db_.get(), raw);
    if (rc != SQLITE_OK) {
        fail();
    }
    // Blank or comment-only text compiles without error but yields no statement.
    if (raw == nullptr) {
        throw error("not an SQL statement: empty text", SQLITE_MISUSE);
    }
    // The tail starts after the first statement: "SELECT 1; " leaves a blank and passes, "SELECT
    // 1; SELECT 2" leaves " SELECT 2" and throws. A trailing comment is refused too.
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        throw error("multiple statements given where one was expected", SQLITE_MISUSE);
    }
    return stmt;
}

// Each statement is compiled only after the one before it has run, so it may use a table created
// earlier in the script. There is no transaction here: when a statement fails, the earlier ones
// keep their effect unless the caller or the script has opened one.
void connection::execute_batch(std::string_view script) {
    const char* next = script.data();
    const char* const end = script.data() + script.size();
    while (next < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int rc =
            sqlite3_prepare_v2(db_.get(), next, static_cast<int>(end - next), &raw, &tail);
        statement stmt(db_.get(), raw);
        if (rc != SQLITE_OK) {
            fail();
        }
        next = tail;
        if (raw == nullptr) {  // only whitespace or a comment was left
            continue;
        }
        const int step_rc = sqlite3_step(raw);
        if (step_rc != SQLITE_ROW && step_rc != SQLITE_DONE) {
            fail();
        }
    }
}

// ---- statement -------------------------------------------------------------------------------

int statement::parameter_count() const noexcept {
    return sqlite3_bind_parameter_count(stmt_.get());
}

void statement::fail() const {
    throw error(message_of(db_), sqlite3_extended_errcode(db_));
}

void statement::check_bind(int rc) const {
    if (rc != SQLITE_OK) {
        fail();
    }
}

namespace {

// Parameters count from 1, so a statement with ?1 to ?3 refuses 0 and 4.
void require_parameter(sqlite3_stmt* stmt, int index) {
    const int count = sqlite3_bind_parameter_count(stmt);
    if (index < 1 || index > count) {
        throw error("invalid parameter index " + std::to_string(index) + ": the statement has " +
                        std::to_string(count) + " parameter" + (count == 1 ? "" : "s"),
                    SQLITE_RANGE);
    }
}

}  // namespace

statement& statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text need not
    // outlive it.
    require_parameter(stmt_.get(), index);
    check_bind(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8));
    return *this;
}

statement& statement::bind(int index, double value) {
    require_parameter(stmt_.get(), index);
    check_bind(sqlite3_bind_double(stmt_.get(), index, value));
    return *this;
}

statement& statement::bind(int index, std::int64_t value) {
    require_parameter(stmt_.get(), index);
    check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
    return *this;
}

statement& statement::bind(int index, const std::optional<std::string>& text) {
    if (text) {
        return bind(index, std::string_view(*text));
    }
    return bind_null(index);
}

statement& statement::bind_null(int index) {
    require_parameter(stmt_.get(), index);
    check_bind(sqlite3_bind_null(stmt_.get(), index));
    return *this;
}

bool statement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Throws in every case, so no return value is needed after it.
    fail();
}

void statement::run() {
    while (step()) {
    }
}

// A plain reset keeps the old bindings; clearing them makes any parameter not bound again NULL.
// The result of sqlite3_reset is ignored because it only repeats the last step's error.
void statement::reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
}

void statement::check_column(int column) const {
    const int count = sqlite3_column_count(stmt_.get());
    if (column < 0 || column >= count) {
        throw error("invalid column index " + std::to_string(column) + ": the statement has " +
                        std::to_string(count) + " columns",
                    SQLITE_RANGE);
    }
}

// Call this before the column is converted, as SQLite leaves the reported type undefined
// afterwards.
void statement::conversion_failure(int column, std::string_view expected) const {
    const char* name = sqlite3_column_name(stmt_.get(), column);
    const int type = sqlite3_column_type(stmt_.get(), column);
    std::string message = "cannot read column `";
    message += name != nullptr ? name : "?";
    message += "` (index ";
    message += std::to_string(column);
    message += ") as ";
    message += expected;
    message += ": the stored value is ";
    message += storage_class_name(type);
    throw error(message, SQLITE_MISMATCH);
}

// The view points into SQLite's own memory and ends with the next step, reset or finalization of
// the statement; text() copies it. Numbers and NULL throw rather than being converted to text.
std::string_view statement::text_view(int column) const {
    check_column(column);
    if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) {
        conversion_failure(column, "text");
    }
    // The text is fetched before its size, so that the byte count belongs to the UTF-8 form.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    const int size = sqlite3_column_bytes(stmt_.get(), column);
    if (data == nullptr) {
        fail();  // out of memory while converting
    }
    const std::string_view text(data, static_cast<std::size_t>(size));
    if (!utf8::is_valid(text)) {
        const char* name = sqlite3_column_name(stmt_.get(), column);
        throw error(std::string("cannot read column `") + (name != nullptr ? name : "?") +
                        "` (index " + std::to_string(column) +
                        ") as text: the stored text is not valid UTF-8",
                    SQLITE_MISMATCH);
    }
    return text;
}

std::string statement::text(int column) const {
    return std::string(text_view(column));
}

std::optional<std::string> statement::optional_text(int column) const {
    check_column(column);
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return text(column);
}

std::optional<std::string_view> statement::optional_text_view(int column) const {
    check_column(column);
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return text_view(column);
}

// Integers are accepted as well, 5 reading as 5.0, though beyond 2^53 they may be rounded. NULL,
// text and blobs throw.
double statement::real(int column) const {
    check_column(column);
    const int type = sqlite3_column_type(stmt_.get(), column);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
        conversion_failure(column, "real");
    }
    if (type == SQLITE_INTEGER) {
        return static_cast<double>(sqlite3_column_int64(stmt_.get(), column));
    }
    return sqlite3_column_double(stmt_.get(), column);
}

// Nothing is converted: a stored 3.0 throws, and so does NULL, which is why a query using MAX on a
// possibly empty table wraps it in COALESCE.
std::int64_t statement::integer(int column) const {
    check_column(column);
    if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER) {
        conversion_failure(column, "integer");
    }
    return sqlite3_column_int64(stmt_.get(), column);
}

// ---- transaction -----------------------------------------------------------------------------

transaction::transaction(connection& conn, kind k) : conn_(conn) {
    // IMMEDIATE takes the write lock at once, so what close_shift reads cannot be changed by
    // another connection before it writes. DEFERRED takes its snapshot at the first read.
    conn_.execute_batch(k == kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

transaction::~transaction() {
    // SQLite may already have rolled back by itself, leaving nothing to undo. sqlite3_exec is used
    // because execute_batch can throw, which a destructor must not do.
    if (!committed_ && conn_.in_transaction()) {
        sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void transaction::commit() {
    conn_.execute_batch("COMMIT");
    // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
    committed_ = true;
}

// Too few values would otherwise leave the remaining parameters NULL without any error.
void statement::check_parameter_count(int given) const {
    const int expected = parameter_count();
    if (given != expected) {
        throw error(std::to_string(given) + " values for a statement with " +
                        std::to_string(expected) + " parameters",
                    SQLITE_RANGE);
    }
}

std::optional<std::int64_t> optional_integer(connection& conn, std::string_view sql,
                                             std::int64_t arg) {
    auto stmt = conn.prepare(sql);
    stmt.bind_all(arg);
    // MAX or MIN over no rows still returns one row holding NULL, so that case and a missing row
    // both give std::nullopt. The first shift gets its empty previous_id this way.
    if (!stmt.step() || sqlite3_column_type(stmt.handle(), 0) == SQLITE_NULL) {
        return std::nullopt;
    }
    return stmt.integer(0);
}

}  // namespace kassa::sqlite
