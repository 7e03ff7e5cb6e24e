#pragma once

#include <curl/curl.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

namespace kassa {

// The one cookie jar of the HTTP facility, shared by all transfers (a curl share object with
// proper locking) and kept in a file of the facility's own format (one cookie a line, the
// Netscape layout curl reads and writes). The file is replaced atomically, mode 0600: cookies
// are credentials. The share also holds the name lookups and TLS sessions of every transfer that
// uses the jar.
class cookie_jar {
  public:
    // Reads `file` when given (missing or unreadable: empty jar); nullopt: nothing is kept on disk.
    explicit cookie_jar(std::optional<std::filesystem::path> file);
    ~cookie_jar();

    cookie_jar(const cookie_jar&) = delete;
    cookie_jar& operator=(const cookie_jar&) = delete;
    cookie_jar(cookie_jar&&) = delete;
    cookie_jar& operator=(cookie_jar&&) = delete;

    // Makes `easy` send and store cookies through this jar.
    void attach(CURL* easy) const;
    // Writes the jar to its file (no-op without a file). Safe from any thread.
    std::error_code save();

  private:
    static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
    static void unlock(CURL* handle, curl_lock_data data, void* user);

    std::optional<std::filesystem::path> file_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    CURLSH* share_ = nullptr;
    std::mutex list_mutex_;  // guards list_handle_ and orders the file writes
    CURL* list_handle_ = nullptr;
};

}  // namespace kassa
