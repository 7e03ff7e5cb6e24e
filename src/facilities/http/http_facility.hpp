#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/kept_bodies.hpp"
#include "core/ui_thread.hpp"
#include "core/version.hpp"
#include "facilities/facility.hpp"

namespace kassa {

// The HTTP facility "http": browser-style requests for the page, on libcurl.
//   fetch {method, url, headers: [[name,value],..], body: base64 or null} -> rid
//        (the URL must lie inside the caller's URL scope; checked before any traffic)
//   fetch_send {rid} -> {status, statusText, url, headers: [[name,value],..]}
//   fetch_read_body {rid} -> {data: base64, done}
//   fetch_cancel {rid} -> null          fetch_cancel_body {rid} -> null
//   fetch_keep_body {rid} -> {body, length}: the whole body, once the answer has arrived, is
//        kept for a host command to take by the number `body` (see kept_bodies) instead of
//        crossing to the page; the request is done with. Only where the program keeps bodies.
// Transfers run on worker threads; answers arrive through ui_thread::post. One cookie jar is
// shared by all requests and kept in "<app_local_data_dir>/.cookies". Connections stay open from
// one request to the next to the same server (see connection_pool), and a new connection resumes
// the TLS session of an earlier one.
class http_facility final : public facility {
  public:
    struct options {
        std::chrono::seconds connect_timeout{30};
        // A transfer slower than low_speed_limit bytes/s for stall_timeout is abandoned: 1 KiB/s
        // is far below any line a desk can work on, and 30 s of it is no pause of a busy server
        // but a peer (or a proxy) that drips or has gone.
        std::chrono::seconds stall_timeout{30};
        long low_speed_limit = 1024;
        // Every request ends, answered or failed, within its deadline, so that a drip that stays
        // above the low-speed limit still frees its worker and the sync run waiting on it. The
        // catalogue (GET of a path ending in "/products", the largest answer there is: about
        // 4 MB for 10,000 products from a back office that does not compress, under 0.1 MB from
        // one that does) gets 5 minutes: a 128 kbit/s mobile line carries the 4 MB in about 4.
        // Everything else (sign-in, refresh, a batch of sales: a few kilobytes) gets 60 s: twice
        // the low-speed window, so a request that stalls at its end is caught by the stall limit.
        std::chrono::milliseconds deadline{60000};
        std::chrono::milliseconds catalogue_deadline{300000};
        // A longer answer body, counted as decoded, fails the request (the whole body is held
        // in memory; answers are asked for compressed and decoded as they arrive).
        size_t max_body = size_t{32} * 1024 * 1024;
        // Where fetch_keep_body keeps bodies (used on the UI thread; outlives the facility);
        // without it, that operation fails.
        kept_bodies* keep_bodies_in = nullptr;
    };

    // The product token sent as user-agent when the page sets none.
    static std::string user_agent() { return std::string("kassa-http/") + build_version::text; }

    http_facility(const app_handle& app, ui_thread& ui, std::string own_origin);
    http_facility(const app_handle& app, ui_thread& ui, std::string own_origin, options opts);
    ~http_facility() override;

    http_facility(const http_facility&) = delete;
    http_facility& operator=(const http_facility&) = delete;
    http_facility(http_facility&&) = delete;
    http_facility& operator=(http_facility&&) = delete;

    // Every operation this facility serves, by full name; the access policy grants from this.
    static constexpr std::array<std::string_view, 6> operations{
        "http|fetch",        "http|fetch_send",        "http|fetch_read_body",
        "http|fetch_cancel", "http|fetch_cancel_body", "http|fetch_keep_body"};

    [[nodiscard]] std::string_view name() const noexcept override { return "http"; }
    bool invoke(std::string_view operation, const json& args, const call_context& ctx,
                reply_fn reply) override;
    // Cancels every transfer, running or waiting, without waiting for them. A transfer still
    // looking up a name is abandoned at once: its lookup thread (libcurl's, detached) ends on its
    // own and touches nothing of the facility's.
    void cancel() noexcept override;
    // cancel(), then waits for the workers (which end at once) and writes the cookie jar.
    void shutdown() noexcept override;

  private:
    struct core;
    std::shared_ptr<core> core_;
};

}  // namespace kassa
