#pragma once

#include <string_view>

#include "core/version.hpp"

namespace kassa::identity {

// Who the application is. Changing `identifier` moves every file the program stores.
inline constexpr std::string_view product_name = "Zelvora Касса";
inline constexpr std::string_view version = build_version::text;
inline constexpr std::string_view identifier = "kg.zelvora.pos";
inline constexpr std::string_view package_name = "zelvora-kassa";
inline constexpr std::string_view description = "Zelvora POS desktop app";
inline constexpr std::string_view authors{};  // none given

// The program's own origin: the embedded interface is served from it, and only pages of this
// origin may use the bridge. The HTTP facility sends it as `origin`.
inline constexpr std::string_view app_scheme = "zelvora";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view app_origin = "zelvora://localhost";
// The label of the one window.
inline constexpr std::string_view main_window_label = "main";

struct semantic_version {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    friend bool operator==(const semantic_version&, const semantic_version&) = default;
};

// Parses "MAJOR.MINOR.PATCH" (no leading zeros, no pre-release or build suffix).
// Returns false when the text is not such a version.
bool parse_version(std::string_view text, semantic_version& out) noexcept;

}  // namespace kassa::identity
