#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assets/asset_table.hpp"

namespace kassa {

// A file ready to be answered with status 200.
struct served_asset {
    std::string path;          // the table key that was served, e.g. "/index.html"
    std::string content_type;  // e.g. "text/html"
    std::string body;          // the decompressed bytes
};

// Content type for a path, from its extension (html, css, js, json, svg, png, ico, ...);
// "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path) noexcept;

// Answers a request path of the program's origin from `table`: ignores query and fragment, drops
// one trailing "/", decodes percent-escapes and normalises "." and ".." segments; empty means
// "/index.html". Tries the path, then path + ".html", then path + "/index.html", then
// "/index.html". nullopt only when none of them is in the table or the stored bytes do not
// decompress.
std::optional<served_asset> resolve_asset(std::string_view request_path,
                                          std::span<const embedded_asset> table);

// The same over the embedded table. Defined in the `kassa_assets` library: link it.
std::optional<served_asset> resolve_asset(std::string_view request_path);

}  // namespace kassa
