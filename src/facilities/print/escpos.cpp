#include "facilities/print/escpos.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace kassa::escpos {

namespace {

// Code page 866, bytes 0x80..0xFF: the Unicode code point each one shows.
constexpr std::array<std::uint16_t, 128> upper_half{
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Characters the page lacks, printed as the nearest it has: the Kyrgyz letters as their Russian
// look-alikes, typographic quotes, dashes and the ellipsis as their typewriter forms.
struct stand_in {
    char32_t cp;
    std::u32string_view as;
};
constexpr std::array<stand_in, 18> stand_ins{{
    {0x04A2, U"\u041D"},  // Ң -> Н
    {0x04A3, U"\u043D"},  // ң -> н
    {0x04E8, U"\u041E"},  // Ө -> О
    {0x04E9, U"\u043E"},  // ө -> о
    {0x04AE, U"\u0423"},  // Ү -> У
    {0x04AF, U"\u0443"},  // ү -> у
    {0x00AB, U"\""},      // «
    {0x00BB, U"\""},      // »
    {0x201E, U"\""},      // „
    {0x201C, U"\""},      // “
    {0x201D, U"\""},      // ”
    {0x201A, U"'"},       // ‚
    {0x2018, U"'"},       // ‘
    {0x2019, U"'"},       // ’
    {0x2013, U"-"},       // –
    {0x2014, U"-"},       // —
    {0x2212, U"-"},       // − (minus sign)
    {0x2026, U"..."},     // …
}};

// Control characters, newline and ESC included, match no branch and come out as '?', so text
// cannot put a command byte into the stream.
char byte_for(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) {
        return static_cast<char>(cp);
    }
    if (cp == 0x00D7) {  // × (the layout's quantity sign)
        return 'x';
    }
    const auto* at = std::find(upper_half.begin(), upper_half.end(), cp);
    if (at != upper_half.end()) {
        // The index in the table is the offset from 0x80: U+0410 at index 0 gives 0x80, U+0440 at
        // index 96 gives 0xE0.
        return static_cast<char>(0x80 + (at - upper_half.begin()));
    }
    return '?';
}

void append(std::string& out, char32_t cp) {
    const auto* in = std::find_if(stand_ins.begin(), stand_ins.end(),
                                  [cp](const stand_in& s) { return s.cp == cp; });
    if (in == stand_ins.end()) {
        out += byte_for(cp);
        return;
    }
    for (const char32_t c : in->as) {
        out += byte_for(c);
    }
}

}  // namespace

std::string to_cp866(std::string_view utf8) {
    std::string out;
    // The result never outgrows the input: even the ellipsis takes three bytes in UTF-8 and gives
    // three dots.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t n = 1;
        char32_t cp = lead;
        if (lead >= 0xF0) {
            n = 4;
            cp = lead & 0x07U;
        } else if (lead >= 0xE0) {
            n = 3;
            cp = lead & 0x0FU;
        } else if (lead >= 0xC0) {
            n = 2;
            cp = lead & 0x1FU;
        } else if (lead >= 0x80) {
            out += '?';  // a stray continuation byte
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text gives one '?' for all that remains; the check
        // also keeps the reads below in bounds.
        if (i + n > utf8.size()) {
            out += '?';
            break;
        }
        bool good = true;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b & 0xC0U) != 0x80U) {
                good = false;
                // Resume at the byte that broke the sequence, as it may start a character: E2 41
                // 42 gives "?AB".
                n = k;
                break;
            }
            // For D0 96 the lead leaves 0x10, and (0x10 << 6) | 0x16 is U+0416.
            cp = (cp << 6U) | (b & 0x3FU);
        }
        if (good) {
            append(out, cp);
        } else {
            out += '?';
        }
        i += n;
    }
    return out;
}

std::string encode(const std::vector<std::string>& lines, bool open_drawer) {
    std::string out = "\x1b@";
    if (open_drawer) {
        // The explicit length keeps the zero byte, at which the string would otherwise end.
        out += std::string("\x1bp\x00\x19\xfa", 5);
    }
    // Selects the character table, after the initial reset, which would undo the choice.
    out += "\x1bt\x11";
    for (const auto& line : lines) {
        out += to_cp866(line);
        out += '\n';
    }
    // The literal is split because 'd' is a hex digit and would be read as part of the \x1b
    // escape. The feed precedes the cut so that the last line is past the cutter.
    out +=
        "\x1b"
        "d\x04";
    out += "\x1dV\x01";
    return out;
}

}  // namespace kassa::escpos
