#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "db/sqlite.hpp"

namespace kassa {

// The host's one piece of shared state: the path of pos.sqlite, empty until init_db stores it.
// The path sits behind a non-reentrant lock that carries a broken mark: when a holder fails
// (throws) while holding it, the mark is set and every later attempt to take it fails with
// "db lock error".
class db_state {
  public:
    db_state() = default;
    db_state(const db_state&) = delete;
    db_state& operator=(const db_state&) = delete;
    db_state(db_state&&) = delete;
    db_state& operator=(db_state&&) = delete;
    ~db_state() = default;

    // Runs fn(std::optional<std::string>& path) while holding the lock. Throws sqlite::error
    // "db lock error" when the lock is broken; an exception from fn breaks it and is passed on.
    template <class Fn>
    decltype(auto) with_lock(Fn&& fn) {
        std::lock_guard lock(mutex_);
        if (broken_) {
            throw sqlite::error("db lock error");
        }
        try {
            return std::forward<Fn>(fn)(path_);
        } catch (...) {
            broken_ = true;
            throw;
        }
    }

    // The stored path, read under the lock (std::nullopt before init_db).
    [[nodiscard]] std::optional<std::string> path() {
        return with_lock([](const std::optional<std::string>& p) { return p; });
    }

  private:
    std::mutex mutex_;
    std::optional<std::string> path_;
    bool broken_ = false;
};

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX.
inline constexpr int open_flags = 0x8046;
inline constexpr int busy_timeout_ms = 5000;

// The step through which every command reaches the database: opens the stored path with
// open_flags and extended result codes, sets the busy timeout, and makes every commit durable
// (synchronous=FULL). Throws sqlite::error with "db lock error", "db not initialized", or the
// open failure's text ("<message>: <path>" when the file cannot be opened).
sqlite::connection open_connection(db_state& state);

}  // namespace kassa
