#include "facilities/http/cookie_jar.hpp"

#include <sodium.h>

#include <cstring>
#include <sstream>
#include <string>

#include "facilities/atomic_file.hpp"

namespace kassa {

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
    if (file_ && read_whole_file(*file_, text)) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // Blank lines and comments carry nothing; "#HttpOnly_" lines are cookies.
            if (line.empty() || (line.front() == '#' && !line.starts_with("#HttpOnly_"))) {
                continue;
            }
            curl_easy_setopt(list_handle_, CURLOPT_COOKIELIST, line.c_str());
            sodium_memzero(line.data(), line.size());
        }
        sodium_memzero(text.data(), text.size());
    }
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
