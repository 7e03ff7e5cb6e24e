#include "policy/access_policy.hpp"

#include <algorithm>
#include <array>

#include "core/build_settings.hpp"
#include "core/identity.hpp"
#include "facilities/http/http_facility.hpp"
#include "facilities/log/log_facility.hpp"
#include "facilities/print/print_facility.hpp"
#include "facilities/protect/protect_facility.hpp"
#include "facilities/store/store_facility.hpp"

namespace kassa {

namespace {

using namespace std::string_view_literals;

// Grants are built from the operation lists the facilities publish, so only operations that a
// facility of this program serves can ever be granted.
constexpr std::array http_scoped_ops{"http|fetch"sv};

constexpr std::array default_grants{
    grant{"http defaults", http_facility::operations, false},
    grant{"http fetch, scoped", http_scoped_ops, true},
    grant{"store defaults", store_facility::operations, false},
    // The session is kept protected at rest; the page seals and opens it through this facility.
    grant{"data protection", protect_facility::operations, false},
    // The page's events (sign-in, uploads, sync failures) go into the host's diagnostics log.
    grant{"diagnostics log", log_facility::operations, false},
    // Sales slips and the shift report on the system's default printer.
    grant{"printing", print_facility::operations, false},
};

constexpr std::array default_windows{identity::main_window_label};

constexpr grant_set default_set{"default", default_windows, identity::app_origin, default_grants};

// Glob match where '*' stands for any run of characters (window label patterns).
bool glob_matches(std::string_view pattern, std::string_view text) noexcept {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

const grant_set& default_grant_set() noexcept {
    return default_set;
}

access_policy::access_policy()
    : http_scope_(url_scope::from_api_base(build_settings::api_base_url)) {}

access_policy::access_policy(url_scope http_scope) : http_scope_(std::move(http_scope)) {}

access_decision access_policy::check(std::string_view operation, std::string_view window_label,
                                     std::string_view origin) const noexcept {
    const grant_set& set = default_grant_set();
    // A development build also trusts the page of the development server.
    const bool own_origin = origin == set.origin || (build_settings::dev_server &&
                                                     origin == build_settings::dev_server_url);
    if (!own_origin ||
        std::none_of(set.windows.begin(), set.windows.end(),
                     [&](std::string_view w) { return glob_matches(w, window_label); })) {
        return {};
    }
    access_decision decision;
    for (const grant& g : set.grants) {
        if (std::find(g.operations.begin(), g.operations.end(), operation) == g.operations.end()) {
            continue;
        }
        decision.allowed = true;
        if (g.url_scoped) {
            decision.scope = &http_scope_;
        }
    }
    return decision;
}

}  // namespace kassa
