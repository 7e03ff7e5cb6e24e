#include "facilities/http/connection_pool.hpp"

namespace kassa {

connection_pool::easy_handle connection_pool::take() {
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            easy_handle h = std::move(idle_.back());
            idle_.pop_back();
            return h;
        }
    }
    return easy_handle(curl_easy_init());
}

void connection_pool::give_back(easy_handle h) noexcept {
    if (!h) {
        return;
    }
    // The options point into the finished transfer (its header list, its receive state): cleared
    // now. Connections, the TLS session and DNS caches and the share stay with the handle. The
    // list of cookie files that turned the cookie engine on is freed first: a reset forgets it
    // without freeing it (the shared cookies stay, as the share holds them).
    curl_easy_setopt(h.get(), CURLOPT_COOKIEFILE, nullptr);
    curl_easy_reset(h.get());
    const std::lock_guard lock(mutex_);
    try {
        idle_.push_back(std::move(h));
    } catch (...) {  // NOLINT(bugprone-empty-catch): no room to keep it: it closes instead
    }
}

}  // namespace kassa
