#pragma once

#include <span>
#include <string_view>

#include "core/url_scope.hpp"

namespace kassa {

// One grant: a list of facility operations ("<facility>|<operation>") and, for a scoped grant,
// the URL scope handed to the facility when the grant allows a call.
struct grant {
    std::string_view name;
    std::span<const std::string_view> operations;
    bool url_scoped = false;
};

// A set of grants attached to windows (label patterns, "*" matches any run of characters) and
// valid only for pages of one origin.
struct grant_set {
    std::string_view identifier;
    std::span<const std::string_view> windows;
    std::string_view origin;
    std::span<const grant> grants;
};

// The grant set "default": the only one the program enables. Constant data.
const grant_set& default_grant_set() noexcept;

struct access_decision {
    bool allowed = false;
    // The URL scope of the allowing grant when it is scoped (http|fetch), otherwise nullptr.
    const url_scope* scope = nullptr;
    explicit operator bool() const noexcept { return allowed; }
};

// Decides whether a page may call a facility operation. The bridge asks before every facility
// call; the host's own commands are outside the policy. Whatever is not granted is refused.
class access_policy {
  public:
    // The program's policy: default_grant_set() with the URL scope of the compiled-in API base.
    access_policy();
    // The same grants with another URL scope (tests).
    explicit access_policy(url_scope http_scope);

    // `operation` is the full name, e.g. "http|fetch"; `origin` the calling page's origin,
    // e.g. "zelvora://localhost" (compared exactly; a development build also accepts the
    // development server's origin).
    [[nodiscard]] access_decision check(std::string_view operation, std::string_view window_label,
                                        std::string_view origin) const noexcept;

    [[nodiscard]] const url_scope& http_scope() const noexcept { return http_scope_; }

  private:
    url_scope http_scope_;
};

}  // namespace kassa
