#pragma once

#include <span>
#include <string_view>

namespace kassa {

// One file of the embedded interface, stored Brotli-compressed and keyed by its absolute path on
// the program's origin ("/index.html", "/assets/index-XXXX.js").
struct embedded_asset {
    std::string_view path;
    std::span<const unsigned char> brotli;
    std::string_view content_type;
};

// The constant asset table, sorted by path. Defined by the generated asset_table.cpp of the
// `kassa_assets` library (built from the interface's build output by tools/embed_assets).
std::span<const embedded_asset> embedded_assets() noexcept;

}  // namespace kassa
