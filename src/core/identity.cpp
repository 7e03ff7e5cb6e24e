/*
 * Parses a three-part version from left to right, each step cutting its number and dot off the
 * text.
 */
#include "core/identity.hpp"

#include <charconv>

namespace kassa::identity {

namespace {

bool parse_part(std::string_view& text, unsigned& out, bool last) noexcept {
    const auto end = last ? text.size() : text.find('.');
    if (end == std::string_view::npos || end == 0) {
        return false;
    }
    const auto part = text.substr(0, end);
    // A lone zero passes, so 1.0.2 is accepted and 1.02.3 is not.
    if (part.size() > 1 && part.front() == '0') {
        return false;
    }
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    if (ec != std::errc{} || ptr != part.data() + part.size()) {
        return false;
    }
    text.remove_prefix(last ? end : end + 1);
    return true;
}

}  // namespace

bool parse_version(std::string_view text, semantic_version& out) noexcept {
    semantic_version v;
    if (!parse_part(text, v.major, false) || !parse_part(text, v.minor, false) ||
        !parse_part(text, v.patch, true)) {
        return false;
    }
    out = v;
    return true;
}

}  // namespace kassa::identity
