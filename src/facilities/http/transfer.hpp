#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "facilities/http/proxy_env.hpp"

namespace kassa {

class connection_pool;
class cookie_jar;
class url_scope;

using header_list = std::vector<std::pair<std::string, std::string>>;

struct http_request {
    std::string method;  // already normalized
    std::string url;
    header_list headers;              // as the page gave them
    std::optional<std::string> body;  // nullopt: no body
};

struct http_response {
    long status = 0;
    std::string status_text;
    std::string url;      // after redirects
    header_list headers;  // names in lower case
    std::string body;
    bool sets_cookies = false;  // some answer on the way carried set-cookie
};

struct transfer_settings {
    std::string own_origin;
    proxy_choice proxy;
    std::chrono::seconds connect_timeout{30};
    // Slower than low_speed_limit bytes/s for stall_timeout: abandoned.
    std::chrono::seconds stall_timeout{30};
    long low_speed_limit = 1024;
    // The whole request, redirects included, from the first hop's start to the last byte.
    std::chrono::milliseconds deadline{60000};
    cookie_jar* jar = nullptr;
    // Where the handle comes from and goes back to, with the connections it keeps open for the
    // next request (nullptr: a handle of its own, its connection closed at the end).
    connection_pool* pool = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    // Where a redirect may lead: each hop must lie inside this scope (nullptr: nowhere).
    const url_scope* scope = nullptr;
    // A longer answer body (decoded bytes) fails the request with body_too_large_text().
    size_t max_body = size_t{32} * 1024 * 1024;
};

struct transfer_result {
    std::optional<http_response> response;
    std::string error;  // the failure text when there is no response
};

// The header lines sent for `request`: the page's own minus the forbidden ones, then origin,
// and user-agent / accept when the page set none; curl's own Expect and form content type are
// switched off.
std::vector<std::string> outgoing_header_lines(const header_list& headers,
                                               const std::string& own_origin);

// True when the status asks the client to look elsewhere (301, 302, 303, 307, 308).
bool is_redirect_status(long status) noexcept;

// The page's headers for the next hop of a redirect from `from` to `to`: unchanged on the same
// origin (scheme, host and port); without authorization when the origin changes.
header_list headers_for_redirect(const header_list& headers, std::string_view from,
                                 std::string_view to);

// Runs one request to the end on the calling thread (blocking), body buffered.
// GET and HEAD follow at most 10 redirects, each hop checked against settings.scope again; any
// other method never follows one: the 3xx is the answer.
transfer_result perform_transfer(const http_request& request, const transfer_settings& settings);

// Text of a cancelled transfer.
inline constexpr const char* cancelled_text = "the request was cancelled";
// Text of an answer whose body passed settings.max_body: "the response body of <url> is larger
// than <n> bytes".
std::string body_too_large_text(const std::string& url, size_t max_body);

}  // namespace kassa
