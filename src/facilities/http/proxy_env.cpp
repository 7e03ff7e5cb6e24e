/*
 * Picks the proxy settings for a URL from its scheme, falling back to the catch-all variable, and
 * reads the exception list whether or not a proxy was found. Variables come through a callable, so
 * the same choice works on the process environment or another source.
 */
#include "facilities/http/proxy_env.hpp"

#include <cstdlib>

#include "facilities/http/request_rules.hpp"

namespace kassa {

namespace {

// A variable set to an empty string counts as unset, and the search moves on to the next name.
std::optional<std::string> first_set(const env_reader& env, const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        auto v = env(name);
        if (v && !v->empty()) {
            return v;
        }
    }
    return std::nullopt;
}

}  // namespace

proxy_choice proxy_for_url(std::string_view url, const env_reader& env) {
    const std::string lower = http_rules::to_lower(url.substr(0, url.find(':')));
    proxy_choice out;
    std::optional<std::string> proxy;
    if (lower == "https") {
        proxy = first_set(env, "https_proxy", "HTTPS_PROXY");
    } else if (lower == "http") {
        proxy = first_set(env, "http_proxy", "HTTP_PROXY");
    }
    if (!proxy) {
        proxy = first_set(env, "all_proxy", "ALL_PROXY");
    }
    if (proxy) {
        out.proxy = *proxy;
    }
    if (auto no = first_set(env, "no_proxy", "NO_PROXY")) {
        out.no_proxy = *no;
    }
    return out;
}

proxy_choice proxy_for_url(std::string_view url) {
    return proxy_for_url(url, [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): UI thread only
        if (v == nullptr) {
            return std::nullopt;
        }
        return std::string(v);
    });
}

}  // namespace kassa
