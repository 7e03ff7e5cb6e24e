/*
 * Checks and repairs UTF-8 text. Both public functions walk the bytes from the front and ask
 * sequence_length how long the character at the cursor is. A length of 0 ends is_valid with false,
 * while make_valid writes U+FFFD and goes on.
 */
#include "core/utf8.hpp"

#include <cstddef>

namespace kassa::utf8 {

namespace {

// The length of the well-formed, NUL-free sequence at `at`, or 0 when there is none.
std::size_t sequence_length(std::string_view s, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead == 0) {
        return 0;
    }
    if (lead < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xE0U) == 0xC0U) {
        len = 2;
        cp = lead & 0x1FU;
        min = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
        len = 3;
        cp = lead & 0x0FU;
        min = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
        len = 4;
        cp = lead & 0x07U;
        min = 0x10000;
    } else {
        return 0;
    }
    // Tested before the continuation bytes are read, so a sequence cut off by the end of the text
    // is refused without reading past it.
    if (s.size() - at < len) {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0U) != 0x80U) {
            return 0;
        }
        cp = (cp << 6U) | (next & 0x3FU);
    }
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, so this overlong form is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

}  // namespace

bool is_valid(std::string_view bytes) noexcept {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t len = sequence_length(bytes, at);
        if (len == 0) {
            return false;
        }
        at += len;
    }
    return true;
}

std::string make_valid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t len = sequence_length(bytes, at);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Skipping a single byte keeps what follows: E2 41 becomes U+FFFD and then "A".
            ++at;
        } else {
            out.append(bytes.substr(at, len));
            at += len;
        }
    }
    return out;
}

}  // namespace kassa::utf8
