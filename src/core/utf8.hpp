#pragma once

#include <string>
#include <string_view>

namespace kassa::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) and hold no NUL byte.
[[nodiscard]] bool is_valid(std::string_view bytes) noexcept;

// The bytes with every byte that does not start or belong to a well-formed sequence (and every
// NUL) replaced by U+FFFD; valid text comes back unchanged.
[[nodiscard]] std::string make_valid(std::string_view bytes);

}  // namespace kassa::utf8
