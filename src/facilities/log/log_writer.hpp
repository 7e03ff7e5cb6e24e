#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kassa {

enum class log_level { info, warn, error };

// "info", "warn", "error"; std::nullopt for anything else.
std::optional<log_level> parse_log_level(std::string_view text) noexcept;
std::string_view log_level_name(log_level level) noexcept;

// The diagnostics log, kassa.log in the data folder: one line per event, "<ISO time> <LEVEL>
// <message>". The file is readable by the user only (0600). When a line would take it past
// `max_bytes` it is rotated: kassa.log.2 becomes .3, .1 becomes .2, kassa.log becomes .1, and a
// new kassa.log is begun; `kept_files` old files are kept.
//
// write() is cheap and never blocks on the disk: it copies the message into a bounded queue that
// one worker thread writes out. When the queue is full the message is dropped and counted, and
// the worker writes how many were dropped. Every message is made one line of valid UTF-8, cut
// to `max_message_bytes`, and anything that looks like a credential is masked (redact_secrets).
class log_writer {
  public:
    struct options {
        std::uint64_t max_bytes = 1024 * 1024;
        int kept_files = 3;
        std::size_t queue_limit = 1024;
        std::size_t max_message_bytes = 2000;
    };

    explicit log_writer(std::filesystem::path file);
    log_writer(std::filesystem::path file, options opts);
    // Writes what is queued, then joins the worker.
    ~log_writer();

    log_writer(const log_writer&) = delete;
    log_writer& operator=(const log_writer&) = delete;
    log_writer(log_writer&&) = delete;
    log_writer& operator=(log_writer&&) = delete;

    // Safe from any thread.
    void write(log_level level, std::string_view message) noexcept;
    // Waits until everything written before this call is in the file (tests, shutdown).
    void flush();

    [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }

  private:
    struct entry {
        std::chrono::system_clock::time_point time;
        log_level level;
        std::string message;
    };

    void run();
    void append(const std::string& line);
    void rotate();
    bool ensure_open();
    void close_file() noexcept;

    std::filesystem::path file_;
    options opts_;
    int fd_ = -1;
    std::uint64_t size_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<entry> queue_;
    std::uint64_t dropped_ = 0;
    std::uint64_t queued_total_ = 0;   // entries accepted so far
    std::uint64_t written_total_ = 0;  // entries handled by the worker so far
    bool stopping_ = false;
    std::thread thread_;  // last: started when everything above exists
};

// The line written for one event, with its line break.
std::string log_line(std::chrono::system_clock::time_point time, log_level level,
                     std::string_view message, std::size_t max_message_bytes);

// Masks what looks like a credential, whoever wrote the text, in time linear in its length:
// - the value of a key that names one (key: value, key=value, "key":"value", 'key': 'value',
//   and \"key\":\"value\" in JSON written inside a JSON string, at any depth): a name holding
//   token, password, passwd, passphrase, secret, cookie, authorization, session, credential or
//   apikey anywhere, or pwd, pass, passcode, pin, sid, otp or api/private key as a word of its
//   own ("userPin", "db_pwd", "pass2"); an authorization keeps its scheme ("Basic [redacted]").
//   An unquoted value runs over blanks to the end of its field ("password=pass word" masks
//   both words; "&", ";", a comma, the line's end or the next "key=" end it);
// - the word after "Bearer", and the base64 after "Basic";
// - the user info of a URL, also written "https:\/\/" in JSON and with '/' in the password
//   ("https://[redacted]@host");
// - standing alone, a JSON Web Token, and a run of 32 or more token characters that looks
//   random (digits with letters of both cases, hex digits only, or 32 letters and digits in a
//   row of many different ones; a UUID stays).
// What is masked reads "[redacted]".
std::string redact_secrets(std::string_view text);

}  // namespace kassa
