/*
 * Callers' threads put timestamped messages into a bounded queue; one worker takes the whole queue
 * at a time, formats each entry with log_line and appends it to the file. mutex_ guards the queue,
 * the counters and the stop flag. The descriptor and the file size are used by the worker without
 * a lock, and the destructor touches the descriptor only after the join. A failure to open or
 * write loses lines and is not reported to callers.
 */
#include "facilities/log/log_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "core/utf8.hpp"

namespace kassa {

namespace {

constexpr mode_t log_file_mode = 0600;

// The page may hand over any amount of text; the copy made on the caller's thread is bounded.
constexpr std::size_t copy_factor = 4;

std::string iso_time(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // 1500 ms after the epoch gives second 1 and remainder 500: "1970-01-01T00:00:01.500Z".
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    const auto seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::array<char, 40> out{};
    std::snprintf(out.data(), out.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, static_cast<int>(ms % 1000));
    return out.data();
}

// The first `max` bytes of valid UTF-8 text, not splitting a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max) {
    if (text.size() <= max) {
        return text;
    }
    // text[end] is the first byte left out; a continuation byte there means the cut falls inside a
    // character. "aé" is 3 bytes: with max 2 the end moves back to 1, leaving "a".
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
        --end;
    }
    return text.substr(0, end);
}

std::string path_with_suffix(const std::filesystem::path& file, int n) {
    return file.string() + "." + std::to_string(n);
}

}  // namespace

std::optional<log_level> parse_log_level(std::string_view text) noexcept {
    if (text == "info") {
        return log_level::info;
    }
    if (text == "warn") {
        return log_level::warn;
    }
    if (text == "error") {
        return log_level::error;
    }
    return std::nullopt;
}

std::string_view log_level_name(log_level level) noexcept {
    switch (level) {
        case log_level::info:
            return "INFO";
        case log_level::warn:
            return "WARN";
        case log_level::error:
            return "ERROR";
    }
    return "INFO";
}

std::string log_line(std::chrono::system_clock::time_point time, log_level level,
                     std::string_view message, std::size_t max_message_bytes) {
    // Masking comes before the cut, so that max_message_bytes does not shorten a credential before
    // it is recognised, and before line breaks become spaces, because redact_secrets ends an
    // unquoted value at a line break but may read on over a space.
    std::string text = redact_secrets(utf8::make_valid(message));
    // One event, one line: no control character survives.
    for (char& c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            c = ' ';
        }
    }
    std::string line = iso_time(time);
    line += ' ';
    line += log_level_name(level);
    line += ' ';
    if (text.size() > max_message_bytes) {
        line += utf8_prefix(text, max_message_bytes);
        line += " [cut]";
    } else {
        line += text;
    }
    line += '\n';
    return line;
}

log_writer::log_writer(std::filesystem::path file) : log_writer(std::move(file), options{}) {}

log_writer::log_writer(std::filesystem::path file, options opts)
    : file_(std::move(file)), opts_(opts), thread_([this] { run(); }) {}

log_writer::~log_writer() {
    {
        // Set under the lock, so that the worker cannot miss the wake-up between testing stopping_
        // and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    close_file();
}

void log_writer::write(log_level level, std::string_view message) noexcept {
    try {
        // With the default limit of 2000 bytes, at most 8000 are copied.
        entry e{std::chrono::system_clock::now(), level,
                std::string(message.substr(0, opts_.max_message_bytes * copy_factor))};
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            if (queue_.size() >= opts_.queue_limit) {
                ++dropped_;  // the worker writes how many
            } else {
                queue_.push_back(std::move(e));
                ++queued_total_;
            }
        }
        wake_.notify_one();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a message that cannot be copied is lost
    }
}

void log_writer::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_total_;
    // Counts are compared because a batch leaves queue_ before it is written, so an empty queue
    // proves nothing. With 5 accepted and 3 handled it waits for 5, whatever is queued later.
    idle_.wait(lock, [&] { return written_total_ >= target || !thread_.joinable(); });
}

void log_writer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || dropped_ > 0; });
        std::vector<entry> batch = std::exchange(queue_, {});
        const std::uint64_t dropped = std::exchange(dropped_, 0);
        const bool stop = stopping_;
        lock.unlock();
        try {
            for (const entry& e : batch) {
                append(log_line(e.time, e.level, e.message, opts_.max_message_bytes));
            }
            if (dropped > 0) {
                append(log_line(std::chrono::system_clock::now(), log_level::warn,
                                std::to_string(dropped) + " log lines dropped: too many at once",
                                opts_.max_message_bytes));
            }
        } catch (...) {  // NOLINT(bugprone-empty-catch): the log must never stop the program
        }
        lock.lock();
        // Entries count as handled even when they could not be written; otherwise flush() would
        // wait for ever.
        written_total_ += batch.size();
        idle_.notify_all();
        // Once stopping_ is set, write() accepts nothing more, so a batch taken after that is the
        // last. If the stop came during the batch, stop is still false and another round takes
        // what is left.
        if (stop && queue_.empty()) {
            return;
        }
    }
}

bool log_writer::ensure_open() {
    if (fd_ >= 0) {
        return true;
    }
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open(2)
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                 log_file_mode);
    // O_NOFOLLOW makes the open fail also when the file's name is a symbolic link. The line is
    // lost, and the next append() tries again.
    if (fd_ < 0) {
        return false;
    }
    // A file left by an earlier run with wider rights is narrowed.
    ::fchmod(fd_, log_file_mode);
    struct stat st {};
    // What an earlier run left in the file counts towards max_bytes.
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

void log_writer::close_file() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void log_writer::rotate() {
    close_file();
    std::error_code ec;
    // Highest number first, so that no file lands on one not yet moved: with 3 kept, .2 replaces
    // .3, then .1 becomes .2. A missing file only sets ec, which is ignored.
    for (int n = opts_.kept_files - 1; n >= 1; --n) {
        std::filesystem::rename(path_with_suffix(file_, n), path_with_suffix(file_, n + 1), ec);
    }
    if (opts_.kept_files >= 1) {
        std::filesystem::rename(file_, path_with_suffix(file_, 1), ec);
    } else {
        std::filesystem::remove(file_, ec);
    }
}

void log_writer::append(const std::string& line) {
    if (!ensure_open()) {
        return;
    }
    // An empty file takes a line of any length, as rotating would gain no room. At 1048500 bytes,
    // a 100-byte line would pass the default 1048576, so the file is rotated first.
    if (size_ > 0 && size_ + line.size() > opts_.max_bytes) {
        rotate();
        if (!ensure_open()) {
            return;
        }
    }
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The disk is full or gone: start again on a fresh descriptor next time.
            close_file();
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += line.size();
}

}  // namespace kassa
