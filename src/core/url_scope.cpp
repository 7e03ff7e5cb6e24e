#include "core/url_scope.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>

namespace kassa {

namespace {

constexpr unsigned default_https_port = 443;

struct url_handle_deleter {
    void operator()(CURLU* h) const noexcept { curl_url_cleanup(h); }
};
using url_handle = std::unique_ptr<CURLU, url_handle_deleter>;

struct curl_text_deleter {
    void operator()(char* p) const noexcept { curl_free(p); }
};
using curl_text = std::unique_ptr<char, curl_text_deleter>;

// Reads one part; nullopt when the part is absent or cannot be read.
std::optional<std::string> get_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(h, part, &raw, flags) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    const curl_text owned(raw);
    return std::string(owned.get());
}

void lower(std::string& s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
}

// A host as it may appear in a scope: DNS name or IPv4 letters, or a bracketed IPv6 literal.
bool plain_host(std::string_view host) {
    if (host.empty()) {
        return false;
    }
    if (host.front() == '[') {
        return host.size() > 2 && host.back() == ']' &&
               std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
               });
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// The text before "://" must be the scheme itself: "https:/host/x://y" has its authority
// elsewhere than the text after the first "://".
bool scheme_name(std::string_view s) {
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return !s.empty() && alpha(s.front()) && std::all_of(s.begin(), s.end(), [&](char c) {
        return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

struct https_target {
    std::string host;  // lower case
    unsigned port = default_https_port;
    bool explicit_port = false;
};

// Parses an absolute https URL with libcurl's URL parser. Refuses anything that could make the
// text mean something other than what the parser saw: control characters, spaces and backslashes
// anywhere, user information, and hosts with escapes or characters outside a plain host name.
std::optional<https_target> parse_https(std::string_view url) {
    if (url.empty() || std::any_of(url.begin(), url.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u <= 0x20 || u == 0x7f || c == '\\';
        })) {
        return std::nullopt;
    }
    // The raw authority must be a plain host[:port]: no "///" shortcut, no user information and
    // no escapes, which parsers disagree about or decode behind the caller's back.
    const auto separator = url.find("://");
    if (separator == std::string_view::npos || !scheme_name(url.substr(0, separator))) {
        return std::nullopt;
    }
    auto authority = url.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.empty() || authority.find_first_of("@%") != std::string_view::npos) {
        return std::nullopt;
    }
    const url_handle h(curl_url());
    if (!h) {
        return std::nullopt;
    }
    const std::string text(url);
    if (curl_url_set(h.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = get_part(h.get(), CURLUPART_SCHEME);
    if (!scheme) {
        return std::nullopt;
    }
    lower(*scheme);
    if (*scheme != "https") {
        return std::nullopt;
    }
    if (get_part(h.get(), CURLUPART_USER) || get_part(h.get(), CURLUPART_PASSWORD) ||
        get_part(h.get(), CURLUPART_OPTIONS)) {
        return std::nullopt;
    }
    auto host = get_part(h.get(), CURLUPART_HOST);
    if (!host) {
        return std::nullopt;
    }
    lower(*host);
    if (!plain_host(*host)) {
        return std::nullopt;
    }
    https_target target;
    target.host = std::move(*host);
    if (const auto port = get_part(h.get(), CURLUPART_PORT)) {
        unsigned value = 0;
        const auto* end = port->data() + port->size();
        const auto [ptr, ec] = std::from_chars(port->data(), end, value);
        if (ec != std::errc{} || ptr != end || value == 0 || value > 65535) {
            return std::nullopt;
        }
        target.port = value;
        target.explicit_port = true;
    }
    return target;
}

bool host_matches(const url_scope::pattern& p, std::string_view host) {
    if (!p.any_subdomain) {
        return host == p.host;
    }
    // "*.<domain>": at least one label, then a dot, then exactly the domain.
    return host.size() > p.host.size() + 1 && host.ends_with(p.host) &&
           host[host.size() - p.host.size() - 1] == '.' &&
           host[host.size() - p.host.size() - 2] != '.';
}

bool matches(const url_scope::pattern& p, const https_target& t) {
    return t.port == p.port && host_matches(p, t.host);
}

}  // namespace

url_scope url_scope::from_api_base(std::string_view base_url) {
    url_scope scope;
    const auto base = parse_https(base_url);
    if (!base || base->host.empty() || base->host.front() == '.') {
        return scope;
    }
    const std::string port_text =
        base->explicit_port ? ":" + std::to_string(base->port) : std::string();
    scope.allow_.push_back(
        {base->host, false, base->port, "https://" + base->host + port_text + "/*"});
    scope.allow_.push_back(
        {base->host, true, base->port, "https://*." + base->host + port_text + "/*"});
    return scope;
}

bool url_scope::allows(std::string_view url) const {
    const auto target = parse_https(url);
    if (!target) {
        return false;
    }
    const auto hit = [&](const pattern& p) { return matches(p, *target); };
    if (std::any_of(deny_.begin(), deny_.end(), hit)) {
        return false;
    }
    return std::any_of(allow_.begin(), allow_.end(), hit);
}

}  // namespace kassa
