#pragma once

#include <curl/curl.h>

#include <mutex>
#include <vector>

#include "core/handle.hpp"

namespace kassa {

// The curl handles of the HTTP facility's transfers, kept from one transfer to the next so that
// the connections they leave open (TLS set up, verified for their host) carry the next request to
// the same server: the token refresh and the catalogue of a tick go out back to back, and the
// second need not set up a connection of its own. curl decides which kept connection fits a
// request (scheme, host, port, proxy and TLS settings all alike) and sees whether it is still
// alive; a request sent on a kept connection that the server has closed meanwhile, with nothing
// answered, goes again on a fresh one.
//
// A handle serves one transfer at a time, on whichever worker takes it. The handle given back
// last is lent first: its connections are the freshest.
class connection_pool {
  public:
    using easy_handle = handle<CURL, curl_easy_cleanup>;

    // A handle on loan; given back (its options cleared, its connections kept) when it goes.
    class lease {
      public:
        lease(connection_pool& pool, easy_handle h) : pool_(&pool), handle_(std::move(h)) {}
        ~lease() { pool_->give_back(std::move(handle_)); }
        lease(const lease&) = delete;
        lease& operator=(const lease&) = delete;
        lease(lease&&) = delete;
        lease& operator=(lease&&) = delete;

        [[nodiscard]] CURL* get() const noexcept { return handle_.get(); }

      private:
        connection_pool* pool_;
        easy_handle handle_;
    };

    connection_pool() = default;
    // Closes the kept connections (sending TLS close_notify on each socket, never waiting for
    // the peer). Every lease must have been given back.
    ~connection_pool() = default;
    connection_pool(const connection_pool&) = delete;
    connection_pool& operator=(const connection_pool&) = delete;
    connection_pool(connection_pool&&) = delete;
    connection_pool& operator=(connection_pool&&) = delete;

    // The handle given back last, or a new one (null only when curl has no memory for it).
    lease borrow() { return {*this, take()}; }

  private:
    easy_handle take();
    void give_back(easy_handle h) noexcept;

    std::mutex mutex_;
    std::vector<easy_handle> idle_;  // guarded by mutex_; the last one was given back last
};

}  // namespace kassa
