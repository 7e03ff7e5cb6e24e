#pragma once

#include <array>
#include <span>

namespace kassa {

// The 32 x 32 window icon, raw RGBA (R, G, B, A; 8 bits each; rows top to bottom): 4096 bytes.
// Made from icons/32x32.png by tools/icons/make-icons.sh.
inline std::span<const unsigned char> window_icon_rgba() noexcept {
    static constexpr std::array<unsigned char, 4096> data = {
#include "app/window_icon_rgba.inc"
    };
    return data;
}

}  // namespace kassa
