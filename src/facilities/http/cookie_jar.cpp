#include "facilities/http/cookie_jar.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "facilities/atomic_file.hpp"

namespace kassa {

namespace {

// The whole file, read straight into `text`, sized once from the file: no stream buffer and no
// growth leaves a copy of the cookies in memory given back. False when it cannot be read.
bool read_jar_file(const std::filesystem::path& file, std::string& text) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            got += static_cast<size_t>(n);
        }
        text.resize(got);  // shorter only: no new buffer
    }
    ::close(fd);
    return ok;
}

}  // namespace

cookie_jar::cookie_jar(std::optional<std::filesystem::path> file)
    : file_(std::move(file)), share_(curl_share_init()), list_handle_(curl_easy_init()) {
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &cookie_jar::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &cookie_jar::unlock);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    // A handle takes one share: the jar's also carries the transfers' name lookups and TLS
    // sessions, so that a new connection to a server resumes the session of an earlier one
    // (a short handshake, no certificate sent again) whichever handle made it.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

    attach(list_handle_);

    std::string text;
    if (file_ && read_jar_file(*file_, text)) {
        // Line by line, in place: each line is ended with a NUL where its line break was.
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            size_t stop = end;
            if (stop > start && text[stop - 1] == '\r') {
                --stop;
            }
            const std::string_view line(text.data() + start, stop - start);
            // Blank lines and comments carry nothing; "#HttpOnly_" lines are cookies.
            if (!line.empty() && (line.front() != '#' || line.starts_with("#HttpOnly_"))) {
                text[stop] = '\0';
                curl_easy_setopt(list_handle_, CURLOPT_COOKIELIST, line.data());
            }
            start = end + 1;
        }
    }
    sodium_memzero(text.data(), text.size());  // what was read, a failed read's part too
}

cookie_jar::~cookie_jar() {
    curl_easy_cleanup(list_handle_);
    curl_share_cleanup(share_);
}

void cookie_jar::attach(CURL* easy) const {
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // cookie engine on, no file of curl's own
}

std::error_code cookie_jar::save() {
    if (!file_) {
        return {};
    }
    const std::lock_guard guard(list_mutex_);
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(list_handle_, CURLINFO_COOKIELIST, &list) != CURLE_OK) {
        return std::make_error_code(std::errc::io_error);
    }
    // The text holds the session cookies: sized once (so that no growth frees a copy), and
    // wiped, like curl's list, once written.
    std::size_t size = 0;
    for (curl_slist* item = list; item != nullptr; item = item->next) {
        size += std::strlen(item->data) + 1;
    }
    std::string text;
    text.reserve(size);
    for (curl_slist* item = list; item != nullptr; item = item->next) {
        text += item->data;
        text += '\n';
        sodium_memzero(item->data, std::strlen(item->data));
    }
    curl_slist_free_all(list);
    const std::error_code ec = write_file_atomically(*file_, text, 0600);
    sodium_memzero(text.data(), text.size());
    return ec;
}

void cookie_jar::lock(CURL* /*handle*/, curl_lock_data data, curl_lock_access /*access*/,
                      void* user) {
    auto* self = static_cast<cookie_jar*>(user);
    self->locks_.at(static_cast<size_t>(data)).lock();
}

void cookie_jar::unlock(CURL* /*handle*/, curl_lock_data data, void* user) {
    auto* self = static_cast<cookie_jar*>(user);
    self->locks_.at(static_cast<size_t>(data)).unlock();
}

}  // namespace kassa
