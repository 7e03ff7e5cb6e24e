#include "facilities/http/transfer.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/handle.hpp"
#include "core/url_scope.hpp"
#include "facilities/http/connection_pool.hpp"
#include "facilities/http/cookie_jar.hpp"
#include "facilities/http/http_facility.hpp"
#include "facilities/http/request_rules.hpp"
#include "facilities/http/root_certs.hpp"
#include "facilities/http/root_store.hpp"

namespace kassa {

namespace {

struct receive_state {
    http_response response;
    const std::atomic<bool>* cancelled = nullptr;
    size_t max_body = 0;
    bool too_large = false;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Receives the body as decoded (curl inflates a compressed answer piece by piece), so the cap
// counts decoded bytes: a small compressed answer that inflates past it stops there. The text
// grows by doubling but never reserves more than the cap.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<receive_state*>(user);
    std::string& body = st->response.body;
    const size_t n = size * count;
    if (n > st->max_body - std::min(st->max_body, body.size())) {
        st->too_large = true;
        return 0;  // curl ends the transfer with a write error
    }
    if (body.size() + n > body.capacity()) {
        body.reserve(std::min(st->max_body, std::max(body.size() + n, 2 * body.capacity())));
    }
    body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<receive_state*>(user);
    const std::string_view line = trim(std::string_view(data, size * count));
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or an interim answer): start over.
        st->response.headers.clear();
        const auto code_at = line.find(' ');
        const auto text_at =
            code_at == std::string_view::npos ? code_at : line.find(' ', code_at + 1);
        st->response.status_text = text_at == std::string_view::npos
                                       ? std::string{}
                                       : std::string(trim(line.substr(text_at + 1)));
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return size * count;
    }
    std::string name = http_rules::to_lower(trim(line.substr(0, colon)));
    if (name == "set-cookie") {
        st->response.sets_cookies = true;
    }
    st->response.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
    return size * count;
}

int on_progress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/,
                curl_off_t /*ulnow*/) {
    const auto* st = static_cast<receive_state*>(user);
    return (st->cancelled != nullptr && st->cancelled->load()) ? 1 : 0;
}

curl_blob roots_blob() {
    const std::string_view pem = builtin_root_certificates();
    // curl copies the blob (CURL_BLOB_COPY), so the const_cast is never written through.
    return curl_blob{
        const_cast<char*>(pem.data()),  // NOLINT(cppcoreguidelines-pro-type-const-cast)
        pem.size(), CURL_BLOB_COPY};
}

// Called by curl for each TLS connection it sets up, before the handshake.
CURLcode install_roots(CURL* /*easy*/, void* ssl_ctx, void* roots) {
    return static_cast<const root_store*>(roots)->install(ssl_ctx) ? CURLE_OK
                                                                   : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

std::vector<std::string> outgoing_header_lines(const header_list& headers,
                                               const std::string& own_origin) {
    std::vector<std::string> lines;
    bool has_user_agent = false;
    bool has_accept = false;
    bool has_content_type = false;
    for (const auto& [name, value] : headers) {
        if (http_rules::is_forbidden_request_header(name)) {
            continue;
        }
        const std::string lower = http_rules::to_lower(name);
        has_user_agent = has_user_agent || lower == "user-agent";
        has_accept = has_accept || lower == "accept";
        has_content_type = has_content_type || lower == "content-type";
        // curl sends "name;" as a header with an empty value ("name:" would remove it).
        std::string line = name;
        line += value.empty() ? ";" : ": ";
        line += value;
        lines.push_back(std::move(line));
    }
    lines.push_back("origin: " + own_origin);
    if (!has_user_agent) {
        lines.push_back("user-agent: " + http_facility::user_agent());
    }
    if (!has_accept) {
        lines.emplace_back("accept: */*");
    }
    lines.emplace_back("Expect:");
    if (!has_content_type) {
        lines.emplace_back("Content-Type:");
    }
    return lines;
}

bool is_redirect_status(long status) noexcept {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

namespace {

struct origin_parts {
    std::string scheme, host, port;
    bool operator==(const origin_parts&) const = default;
};

std::optional<origin_parts> origin_of(std::string_view url) {
    const handle<CURLU, curl_url_cleanup> h(curl_url());
    if (!h || curl_url_set(h.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    origin_parts out;
    const auto get = [&](CURLUPart part, std::string& into, unsigned flags) {
        char* raw = nullptr;
        if (curl_url_get(h.get(), part, &raw, flags) != CURLUE_OK || raw == nullptr) {
            return false;
        }
        into = raw;
        curl_free(raw);
        return true;
    };
    if (!get(CURLUPART_SCHEME, out.scheme, 0) || !get(CURLUPART_HOST, out.host, 0) ||
        !get(CURLUPART_PORT, out.port, CURLU_DEFAULT_PORT)) {
        return std::nullopt;
    }
    out.scheme = http_rules::to_lower(out.scheme);
    out.host = http_rules::to_lower(out.host);
    return out;
}

// The method and, for one that sends it, the body (which stays the request's).
void set_method(CURL* h, const http_request& request) {
    const std::string& method = request.method;
    const bool bodiless_method = method == "GET" || method == "HEAD";
    const bool has_body = request.body.has_value() && !bodiless_method;
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "POST" || method == "PUT" || has_body) {
        // POST and PUT go out with a body, empty when the page gave none (content-length 0).
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, has_body ? request.body->data() : "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(has_body ? request.body->size() : 0));
        if (method != "POST") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

// TLS: the built-in roots only, read once for the program; a TLS library other than OpenSSL reads
// them from `blob`, the text, each time.
void set_trust(CURL* h, curl_blob& blob) {
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &install_roots) == CURLE_OK) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &root_store::builtin());
    } else {
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
}

// Proxies, time limits, and where what arrives goes (`st`).
void set_route_and_receivers(CURL* h, const transfer_settings& settings,
                             std::chrono::steady_clock::duration time_left, receive_state& st) {
    // Proxies, as resolved from the environment; "" keeps curl from reading it itself.
    curl_easy_setopt(h, CURLOPT_PROXY, settings.proxy.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, settings.proxy.no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // A dead or dripping peer does not hold a request (and its worker) for long: the hop ends at
    // the request's deadline, and when it moves slower than the low-speed limit for a while.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(settings.connect_timeout.count()));
    const auto ms_left = std::chrono::duration_cast<std::chrono::milliseconds>(time_left).count();
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, ms_left)));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed_limit);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &st);
}

// What the finished hop answered: status, reason phrase, final URL and where a 3xx points.
void read_hop_answer(CURL* h, const http_request& request, receive_state& st,
                     std::string& redirect_to) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    st.response.status = status;
    long version = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
    if (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) {
        // HTTP/2 and later carry no reason phrase.
        st.response.status_text = std::string(http_rules::reason_phrase(status));
    }
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    st.response.url = effective != nullptr ? effective : request.url;
    char* target = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
    redirect_to = target != nullptr ? target : "";
}

// One hop: the request as given, no redirect followed. Fills `st`; `redirect_to` receives the
// absolute target of a 3xx that names one.
CURLcode perform_hop(CURL* h, const http_request& request, const transfer_settings& settings,
                     std::chrono::steady_clock::duration time_left, receive_state& st,
                     std::string& redirect_to) {
    if (h == nullptr) {
        return CURLE_OUT_OF_MEMORY;
    }

    handle<curl_slist, curl_slist_free_all> header_lines;
    for (const auto& line : outgoing_header_lines(request.headers, settings.own_origin)) {
        curl_slist* next = curl_slist_append(header_lines.get(), line.c_str());
        if (next == nullptr) {
            return CURLE_OUT_OF_MEMORY;
        }
        (void)header_lines.release();
        header_lines.reset(next);
    }

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_lines.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A transfer cancelled while its name is being looked up ends at once: the lookup thread is
    // left to finish on its own (it owns everything it touches) instead of being waited for.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    // Accept-Encoding with every coding this libcurl decodes (gzip, deflate, br, zstd as built);
    // the body handed on is the decoded one. The page's own accept-encoding never goes out.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

    set_method(h, request);
    curl_blob blob = roots_blob();
    set_trust(h, blob);
    set_route_and_receivers(h, settings, time_left, st);

    if (settings.jar != nullptr) {
        settings.jar->attach(h);
    }

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        return rc;
    }
    read_hop_answer(h, request, st, redirect_to);
    return CURLE_OK;
}

// One hop on a handle of the pool (with the connections it kept), or on a handle of its own.
CURLcode perform_hop(const http_request& request, const transfer_settings& settings,
                     std::chrono::steady_clock::duration time_left, receive_state& st,
                     std::string& redirect_to) {
    if (settings.pool != nullptr) {
        const auto lease = settings.pool->borrow();
        return perform_hop(lease.get(), request, settings, time_left, st, redirect_to);
    }
    const handle<CURL, curl_easy_cleanup> own(curl_easy_init());
    return perform_hop(own.get(), request, settings, time_left, st, redirect_to);
}

}  // namespace

header_list headers_for_redirect(const header_list& headers, std::string_view from,
                                 std::string_view to) {
    const auto a = origin_of(from);
    const auto b = origin_of(to);
    if (a && b && *a == *b) {
        return headers;
    }
    header_list out;
    for (const auto& header : headers) {
        if (http_rules::to_lower(header.first) != "authorization") {
            out.push_back(header);
        }
    }
    return out;
}

std::string body_too_large_text(const std::string& url, size_t max_body) {
    return "the response body of " + url + " is larger than " + std::to_string(max_body) + " bytes";
}

transfer_result perform_transfer(const http_request& request, const transfer_settings& settings) {
    constexpr int max_redirects = 10;
    const bool follows = request.method == "GET" || request.method == "HEAD";
    const auto deadline = std::chrono::steady_clock::now() + settings.deadline;
    http_request hop = request;
    // The hop's copy of the body (a sign-in carries the password) is wiped however this ends.
    struct body_wiper {
        std::optional<std::string>& body;
        explicit body_wiper(std::optional<std::string>& b) : body(b) {}
        body_wiper(const body_wiper&) = delete;
        body_wiper& operator=(const body_wiper&) = delete;
        body_wiper(body_wiper&&) = delete;
        body_wiper& operator=(body_wiper&&) = delete;
        ~body_wiper() {
            if (body) {
                std::string& text = *body;
                sodium_memzero(text.data(), text.size());
            }
        }
    } const wipe_body(hop.body);
    bool sets_cookies = false;
    for (int redirects = 0;; ++redirects) {
        receive_state st;
        st.cancelled = settings.cancelled;
        st.max_body = settings.max_body;
        std::string redirect_to;
        const auto time_left = deadline - std::chrono::steady_clock::now();
        if (time_left <= std::chrono::steady_clock::duration::zero()) {
            return {std::nullopt, "error sending request for url (" + request.url + ")"};
        }
        const CURLcode rc = perform_hop(hop, settings, time_left, st, redirect_to);
        sets_cookies = sets_cookies || st.response.sets_cookies;
        if (rc == CURLE_ABORTED_BY_CALLBACK && settings.cancelled != nullptr &&
            settings.cancelled->load()) {
            return {std::nullopt, cancelled_text};
        }
        if (rc == CURLE_WRITE_ERROR && st.too_large) {
            return {std::nullopt, body_too_large_text(request.url, settings.max_body)};
        }
        if (rc != CURLE_OK) {
            return {std::nullopt, "error sending request for url (" + request.url + ")"};
        }
        if (!follows || !is_redirect_status(st.response.status) || redirect_to.empty()) {
            st.response.sets_cookies = sets_cookies;
            return {std::move(st.response), {}};
        }
        if (redirects == max_redirects) {
            return {std::nullopt, "error following redirect for url (" + request.url + ")"};
        }
        // Every hop lies inside the scope (which admits https only), like the first address.
        if (settings.scope == nullptr || !settings.scope->allows(redirect_to)) {
            return {std::nullopt, "error following redirect for url (" + request.url +
                                      "): not allowed on the configured scope: " + redirect_to};
        }
        hop.headers = headers_for_redirect(hop.headers, hop.url, redirect_to);
        hop.url = std::move(redirect_to);
    }
}

}  // namespace kassa
