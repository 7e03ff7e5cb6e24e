// The URL scope matcher. Input: "<base address>\n<url>" builds the scope from that base address;
// an input without a line break is a URL checked against the scope of the default base address.
//
// Properties, checked with a small parser of its own (no libcurl):
// - whatever the scope allows spells an https URL whose host is the base host or a name under
//   it, and whose port is the base's;
// - a plain URL of the base host and port (ASCII path and query) is always allowed;
// - nothing crashes, whatever the base address.

#include "core/url_scope.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"

namespace {

struct target {
    std::string host;  // lower case
    unsigned port = 443;
};

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

// "https://host[:port]..." read literally: the authority runs to the first '/', '?' or '#'.
std::optional<target> read_https(std::string_view url) {
    if (url.size() < 8 || lower(url.substr(0, 8)) != "https://") {
        return std::nullopt;
    }
    auto authority = url.substr(8);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            port = after.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    target t{lower(host), 443};
    if (!port.empty()) {
        unsigned value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9' || value > 65535) {
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        t.port = value;
    }
    return t;
}

bool under(std::string_view host, std::string_view domain) {
    return host == domain || (host.size() > domain.size() + 1 && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.' &&
                              host[host.size() - domain.size() - 2] != '.');
}

bool plain_tail(std::string_view tail) {
    return std::all_of(tail.begin(), tail.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._~-?=&").find(c) != std::string_view::npos;
    });
}

bool plain_host(std::string_view host) {
    return !host.empty() && host.front() != '.' && host.front() != '-' &&
           host.find("..") == std::string_view::npos && host.back() != '.' &&
           std::all_of(host.begin(), host.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
           });
}

// A DNS name: plain letters, and a last label that is not a number. A number is written in
// decimal, or in hex after "0x" ("127.00.0x1" is 127.0.0.1).
bool named_host(std::string_view host) {
    if (!plain_host(host)) {
        return false;
    }
    const auto last = host.substr(host.rfind('.') + 1);
    if (last.starts_with("0x") && std::all_of(last.begin() + 2, last.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) {
        return false;
    }
    return std::any_of(last.begin(), last.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry point libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view base = "https://api.zelvora.kg/api/pos";
    std::string_view url = input;
    if (const auto newline = input.find('\n'); newline != std::string_view::npos) {
        base = input.substr(0, newline);
        url = input.substr(newline + 1);
    }

    const auto scope = kassa::url_scope::from_api_base(base);
    kassa::fuzz::check(scope.allow_list().empty() || scope.allow_list().size() == 2,
                       "a scope is empty or the base's two patterns");
    const bool allowed = scope.allows(url);
    const auto base_target = read_https(base);
    const auto url_target = read_https(url);

    if (allowed) {
        kassa::fuzz::check(base_target && url_target, "allowed URL and base spell https addresses");
        kassa::fuzz::check(url_target->port == base_target->port,
                           "allowed URL has the base's port");
        // Numeric hosts are written in more than one way ("1.2.3" is 1.2.0.3): compare names only.
        if (named_host(base_target->host)) {
            kassa::fuzz::check(under(url_target->host, base_target->host),
                               "allowed URL is under the base host");
        }
    }

    // The API's own plain addresses are always in scope.
    if (base_target && url_target && named_host(base_target->host) && !scope.allow_list().empty() &&
        url_target->host == base_target->host && url_target->port == base_target->port &&
        url.substr(0, 8) == "https://") {
        const auto rest = url.substr(8);
        const auto slash = rest.find_first_of("/?#");
        const auto authority = rest.substr(0, slash);
        const bool lower_plain =
            lower(authority) == authority &&
            (slash == std::string_view::npos || rest[slash] != '#') &&
            plain_tail(slash == std::string_view::npos ? "" : rest.substr(slash));
        const auto colon = authority.find(':');
        const auto port_text =
            colon == std::string_view::npos ? std::string_view("443") : authority.substr(colon + 1);
        if (lower_plain && !port_text.empty() && port_text.front() != '0') {
            kassa::fuzz::check(allowed, "a plain URL of the base host and port is allowed");
        }
    }
    return 0;
}
