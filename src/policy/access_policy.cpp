#include "policy/access_policy.hpp"

#include <algorithm>
#include <array>

#include "app/identity.hpp"
#include "build_settings.hpp"

namespace kassa {

namespace {

using namespace std::string_view_literals;

// The shell's read-only and housekeeping operations. The page calls none of them today; they are
// granted so that the shell's own page-side helpers keep working. Nothing here changes a window.
constexpr std::array shell_default_ops{
    // application
    "app|name"sv, "app|version"sv, "app|identifier"sv, "app|package_kind"sv, "app|shell_version"sv,
    // events
    "event|listen"sv, "event|unlisten"sv, "event|emit"sv, "event|emit_to"sv,
    // window queries
    "window|inner_size"sv, "window|outer_size"sv, "window|inner_position"sv,
    "window|outer_position"sv, "window|scale_factor"sv, "window|is_fullscreen"sv,
    "window|is_minimized"sv, "window|is_maximized"sv, "window|is_focused"sv,
    "window|is_decorated"sv, "window|is_resizable"sv, "window|is_maximizable"sv,
    "window|is_minimizable"sv, "window|is_closable"sv, "window|is_visible"sv,
    "window|current_monitor"sv, "window|primary_monitor"sv, "window|monitor_from_point"sv,
    "window|available_monitors"sv, "window|cursor_position"sv, "window|title"sv, "window|theme"sv,
    "window|internal_toggle_maximize"sv,
    // web view queries
    "webview|list"sv, "webview|position"sv, "webview|size"sv, "webview|internal_toggle_devtools"sv,
    // paths
    "path|resolve"sv, "path|resolve_directory"sv, "path|join"sv, "path|normalize"sv,
    "path|basename"sv, "path|dirname"sv, "path|extname"sv, "path|is_absolute"sv,
    // image, menu and tray-icon objects
    "image|new"sv, "image|from_bytes"sv, "image|from_path"sv, "image|rgba"sv, "image|size"sv,
    "menu|new"sv, "menu|append"sv, "menu|prepend"sv, "menu|insert"sv, "menu|remove"sv,
    "menu|remove_at"sv, "menu|items"sv, "menu|get"sv, "menu|popup"sv, "menu|text"sv,
    "menu|set_text"sv, "menu|is_enabled"sv, "menu|set_enabled"sv, "menu|set_accelerator"sv,
    "menu|is_checked"sv, "menu|set_checked"sv, "menu|set_icon"sv, "tray|new"sv, "tray|get_by_id"sv,
    "tray|remove_by_id"sv, "tray|set_icon"sv, "tray|set_menu"sv, "tray|set_tooltip"sv,
    "tray|set_title"sv, "tray|set_visible"sv, "tray|set_temp_dir_path"sv,
    "tray|set_icon_as_template"sv, "tray|set_show_menu_on_left_click"sv,
    // resource handles
    "resources|close"sv};

constexpr std::array http_default_ops{"http|fetch"sv, "http|fetch_send"sv, "http|fetch_read_body"sv,
                                      "http|fetch_cancel"sv, "http|fetch_cancel_body"sv};

constexpr std::array http_scoped_ops{"http|fetch"sv};

constexpr std::array store_default_ops{
    "store|load"sv,    "store|get_store"sv, "store|set"sv,    "store|get"sv,  "store|has"sv,
    "store|delete"sv,  "store|clear"sv,     "store|reset"sv,  "store|keys"sv, "store|values"sv,
    "store|entries"sv, "store|length"sv,    "store|reload"sv, "store|save"sv};

// The session is kept protected at rest; the page seals and opens it through this facility.
constexpr std::array protect_ops{"protect|seal"sv, "protect|open"sv};

constexpr std::array default_grants{
    grant{"shell defaults", shell_default_ops, false},
    grant{"http defaults", http_default_ops, false},
    grant{"http fetch, scoped", http_scoped_ops, true},
    grant{"store defaults", store_default_ops, false},
    grant{"data protection", protect_ops, false},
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
