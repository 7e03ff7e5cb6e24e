/*
 * Maps a path's extension to a content type by a linear search through a fixed table. Only the
 * part after the last dot of the last segment counts, compared without regard to ASCII case. The
 * returned views refer to string literals, so they stay valid for the whole run.
 */
#include <array>
#include <string_view>
#include <utility>

#include "assets/asset_server.hpp"

namespace kassa {

std::string_view content_type_for(std::string_view path) noexcept {
    using namespace std::string_view_literals;
    // Extensions must be written in lower case here, because only the path's side is lowered in
    // the comparison.
    static constexpr std::array types{
        std::pair{"html"sv, "text/html"sv},
        std::pair{"htm"sv, "text/html"sv},
        std::pair{"css"sv, "text/css"sv},
        std::pair{"js"sv, "text/javascript"sv},
        std::pair{"mjs"sv, "text/javascript"sv},
        std::pair{"json"sv, "application/json"sv},
        std::pair{"map"sv, "application/json"sv},
        std::pair{"webmanifest"sv, "application/manifest+json"sv},
        std::pair{"svg"sv, "image/svg+xml"sv},
        std::pair{"png"sv, "image/png"sv},
        std::pair{"jpg"sv, "image/jpeg"sv},
        std::pair{"jpeg"sv, "image/jpeg"sv},
        std::pair{"gif"sv, "image/gif"sv},
        std::pair{"webp"sv, "image/webp"sv},
        std::pair{"ico"sv, "image/x-icon"sv},
        std::pair{"woff"sv, "font/woff"sv},
        std::pair{"woff2"sv, "font/woff2"sv},
        std::pair{"txt"sv, "text/plain"sv},
        std::pair{"wasm"sv, "application/wasm"sv},
    };
    // Dots in directory names must not count: "/v1.2/readme" has no extension.
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) {
        return "application/octet-stream";
    }
    // The last dot decides: "app.js.map" gives "map", hence application/json.
    const auto ext = name.substr(dot + 1);
    for (const auto& [known, type] : types) {
        // Sizes are compared first because std::equal reads known.size() characters from ext.
        if (known.size() == ext.size() &&
            std::equal(known.begin(), known.end(), ext.begin(), [](char a, char b) {
                return a == ((b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b);
            })) {
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace kassa
