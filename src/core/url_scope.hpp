#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kassa {

// The web addresses the HTTP facility may reach: an allow list and a deny list of URL patterns.
// A pattern is "https://<host>[:port]/*", where <host> is either a domain or "*." followed by a
// domain (every host under that domain). The path part "/*" matches any path, query and fragment.
//
// Matching works on the parsed URL, never on its text: the scheme is compared case-insensitively,
// the host lower-cased; a URL carrying user information, percent-escapes or backslashes in its
// authority, or anything libcurl's parser refuses, is outside every scope.
// Ports: a pattern without a port matches only the default https port (443, written or not); a
// pattern with a port matches only that port.
class url_scope {
  public:
    struct pattern {
        std::string host;            // lower case, without a "*." prefix
        bool any_subdomain = false;  // "*.<host>": one or more labels before host, host itself not
        unsigned port = 443;         // effective port
        std::string text;            // the pattern as written, e.g. "https://*.example.kg:8443/*"
    };

    url_scope() = default;  // allows nothing

    // The scope of the back-office API: exactly two allow patterns built from the host (and port,
    // when written) of `base_url`: https://<domain>[:port]/* and https://*.<domain>[:port]/*,
    // and an empty deny list. A base address that does not parse as https gives a scope that
    // allows nothing.
    static url_scope from_api_base(std::string_view base_url);

    // True when `url` matches no deny pattern and at least one allow pattern.
    [[nodiscard]] bool allows(std::string_view url) const;

    [[nodiscard]] const std::vector<pattern>& allow_list() const noexcept { return allow_; }
    [[nodiscard]] const std::vector<pattern>& deny_list() const noexcept { return deny_; }

  private:
    std::vector<pattern> allow_;
    std::vector<pattern> deny_;
};

}  // namespace kassa
