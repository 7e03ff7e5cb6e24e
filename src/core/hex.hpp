#pragma once

namespace kassa {

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The lower-case hexadecimal digit of a value from 0 to 15.
constexpr char hex_digit(unsigned value) noexcept {
    return "0123456789abcdef"[value & 0xFU];
}

}  // namespace kassa
