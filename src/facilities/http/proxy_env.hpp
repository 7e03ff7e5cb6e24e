#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kassa {

// The proxy for one request, resolved from the environment the way curl reads it, except that
// the upper-case HTTP_PROXY is honoured too: for https URLs https_proxy / HTTPS_PROXY, for http
// URLs http_proxy / HTTP_PROXY, then all_proxy / ALL_PROXY; no_proxy / NO_PROXY lists the hosts
// reached directly. Where both spellings are set the lower-case one wins.
struct proxy_choice {
    std::string proxy;     // "" = connect directly
    std::string no_proxy;  // "" = no exceptions
};

using env_reader = std::function<std::optional<std::string>(const char* name)>;

proxy_choice proxy_for_url(std::string_view url, const env_reader& env);
// Reads the process environment (call from the UI thread: the environment is not thread safe).
proxy_choice proxy_for_url(std::string_view url);

}  // namespace kassa
