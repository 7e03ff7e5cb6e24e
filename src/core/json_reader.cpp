/*
 * Turns JSON text into tokens with a state machine that holds what the grammar allows next, plus a
 * stack of open brackets. Each call of next() skips whitespace and dispatches on the state to a
 * key, value or closing reader, which moves the position and sets the following state. Strings and
 * numbers leave their decoded value in members that the accessors expose until a later token
 * overwrites them. A refusal anywhere ends in fail(), whose state is permanent.
 */
#include "core/json_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "core/hex.hpp"

namespace kassa {

namespace {

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The length of the well-formed UTF-8 sequence of two to four bytes at `at` (its lead byte is
// 0x80 or above), or 0.
std::size_t multibyte_length(std::string_view s, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) {
        // Past the end this gives 0, which lies outside every range tested below, so a sequence
        // cut off by the end of the text is refused without a separate length check.
        return i < s.size() ? static_cast<unsigned char>(s[i]) : 0U;
    };
    const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    const unsigned lead = byte(at);
    const unsigned b1 = byte(at + 1);
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to the final
    // else with the stray continuation bytes.
    if (in(lead, 0xC2, 0xDF)) {
        return in(b1, 0x80, 0xBF) ? 2 : 0;
    }
    // Only the second byte's range depends on the lead. After 0xE0 and 0xF0 the raised lower bound
    // excludes overlong forms; after 0xED the lowered upper bound excludes surrogates, and after
    // 0xF4 code points above U+10FFFF.
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    std::size_t len = 0;
    if (lead == 0xE0) {
        lo = 0xA0;
        len = 3;
    } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
        len = 3;
    } else if (lead == 0xED) {
        hi = 0x9F;
        len = 3;
    } else if (lead == 0xF0) {
        lo = 0x90;
        len = 4;
    } else if (in(lead, 0xF1, 0xF3)) {
        len = 4;
    } else if (lead == 0xF4) {
        hi = 0x8F;
        len = 4;
    } else {
        return 0;
    }
    if (!in(b1, lo, hi)) {
        return 0;
    }
    for (std::size_t i = 2; i < len; ++i) {
        if (!in(byte(at + i), 0x80, 0xBF)) {
            return 0;
        }
    }
    return len;
}

// Bytes that stand for themselves inside a string: printable ASCII but the quote and the
// backslash.
constexpr auto plain_string_bytes = [] {
    // Entries from 0x80 up stay false, so read_string stops at them and checks them as UTF-8.
    // Control characters stay false too and are refused there.
    std::array<bool, 256> plain{};
    for (std::size_t c = 0x20; c < 0x80; ++c) {
        plain.at(c) = c != '"' && c != '\\';
    }
    return plain;
}();

// Six bits go into each continuation byte and the rest into the lead: U+20AC becomes E2 82 AC. The
// caller must have ruled out surrogates, which are not checked here.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0U | (cp >> 6U));
        out += static_cast<char>(0x80U | (cp & 0x3FU));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0U | (cp >> 12U));
        out += static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (cp & 0x3FU));
    } else {
        out += static_cast<char>(0xF0U | (cp >> 18U));
        out += static_cast<char>(0x80U | ((cp >> 12U) & 0x3FU));
        out += static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (cp & 0x3FU));
    }
}

// The number at `at` by the JSON grammar: its end, and whether it has a fraction or an exponent.
// 0 as the end when it does not follow the grammar.
std::pair<std::size_t, bool> number_extent(std::string_view text, std::size_t at) noexcept {
    const std::size_t size = text.size();
    const auto digits = [&](std::size_t from) {
        while (from < size && is_digit(text[from])) {
            ++from;
        }
        return from;
    };
    // Reads a character without a bounds check, so the caller must pass a position inside the
    // text.
    if (text[at] == '-') {
        ++at;
    }
    if (at >= size || !is_digit(text[at])) {
        return {0, false};
    }
    // A leading zero ends the integer part at once. For 01 the number ends after the 0, and the 1
    // is then refused by the next call, as it is neither a separator nor the end.
    at = text[at] == '0' ? at + 1 : digits(at);
    bool is_float = false;
    if (at < size && text[at] == '.') {
        if (at + 1 >= size || !is_digit(text[at + 1])) {
            return {0, false};
        }
        at = digits(at + 1);
        is_float = true;
    }
    if (at < size && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < size && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        if (at >= size || !is_digit(text[at])) {
            return {0, false};
        }
        at = digits(at);
        is_float = true;
    }
    return {at, is_float};
}

// The magnitude of a run of decimal digits, or nullopt when it does not fit 64 bits.
std::optional<std::uint64_t> magnitude_of(std::string_view digits) noexcept {
    std::uint64_t magnitude = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With
        // 1844674407370955161 so far, a next digit of 5 gives the largest 64-bit value and passes,
        // while 6 is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    return magnitude;
}

}  // namespace

json_reader::token json_reader::fail() noexcept {
    state_ = state::failed;
    return token::error;
}

void json_reader::skip_whitespace() noexcept {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return;
        }
        ++pos_;
    }
}

// Reads the bracket stack, so a closing bracket must be popped before this is called; otherwise
// the end of the outermost container would still expect a separator.
void json_reader::after_value() noexcept {
    state_ = open_.empty() ? state::done : state::separator;
}

json_reader::token json_reader::next() {
    skip_whitespace();
    const bool more = pos_ < text_.size();
    switch (state_) {
        case state::failed:
            return token::error;
        case state::done:
            token_begin_ = pos_;
            return more ? fail() : token::end;
        case state::top:
        case state::value:
            return value_token();
        case state::first_value:
            // A closing bracket is accepted here but not after a comma, so [] is valid while [1,]
            // reaches value_token with the bracket and fails.
            return more && text_[pos_] == ']' ? close(']') : value_token();
        case state::first_key:
            return more && text_[pos_] == '}' ? close('}') : key_token();
        case state::key:
            return key_token();
        case state::separator:
            if (more && text_[pos_] == ',') {
                ++pos_;
                skip_whitespace();
                if (open_.back() == '{') {
                    return key_token();
                }
                state_ = state::value;
                return value_token();
            }
            // Whatever is not a comma goes to close(), which refuses any character that is not the
            // bracket matching the innermost container.
            return more ? close(text_[pos_]) : fail();
    }
    return fail();
}

// Consumes the colon together with the name, so token_end() after a key lies past the colon, and
// the next call goes straight to the value.
json_reader::token json_reader::key_token() {
    token_begin_ = pos_;
    if (pos_ >= text_.size() || text_[pos_] != '"' || !read_string()) {
        return fail();
    }
    skip_whitespace();
    if (pos_ >= text_.size() || text_[pos_] != ':') {
        return fail();
    }
    ++pos_;
    state_ = state::value;
    return token::key;
}

json_reader::token json_reader::close(char bracket) {
    const char opener = bracket == '}' ? '{' : '[';
    if ((bracket != '}' && bracket != ']') || open_.empty() || open_.back() != opener) {
        return fail();
    }
    token_begin_ = pos_;
    ++pos_;
    open_.pop_back();
    after_value();
    return bracket == '}' ? token::end_object : token::end_array;
}

json_reader::token json_reader::value_token() {
    if (pos_ >= text_.size()) {
        return fail();
    }
    token_begin_ = pos_;
    const char c = text_[pos_];
    switch (c) {
        case '{':
        case '[':
            // Checked before the push: 512 containers may be open at once, and the 513th is
            // refused.
            if (open_.size() >= max_depth) {
                return fail();
            }
            open_ += c;
            ++pos_;
            state_ = c == '{' ? state::first_key : state::first_value;
            return c == '{' ? token::begin_object : token::begin_array;
        case '"':
            if (!read_string()) {
                return fail();
            }
            after_value();
            return token::string;
        case 't':
            return read_literal("true", token::literal_true);
        case 'f':
            return read_literal("false", token::literal_false);
        case 'n':
            return read_literal("null", token::literal_null);
        default:
            if (c == '-' || is_digit(c)) {
                return read_number();
            }
            return fail();
    }
}

json_reader::token json_reader::read_literal(std::string_view word, token result) {
    // Near the end substr returns fewer characters, so a truncated word simply compares unequal.
    // What follows the word is judged by the next call: truex yields true, then an error.
    if (text_.substr(pos_, word.size()) != word) {
        return fail();
    }
    pos_ += word.size();
    after_value();
    return result;
}

json_reader::token json_reader::read_number() {
    const std::size_t start = pos_;
    const auto [end, is_float] = number_extent(text_, start);
    if (end == 0) {
        return fail();
    }
    pos_ = end;
    after_value();
    const bool negative = text_[start] == '-';
    // Integers too large for their type fall through to the floating-point path:
    // 18446744073709551616 and -9223372036854775809 both become doubles. A text of -0 comes out as
    // the integer 0.
    if (!is_float) {
        // Integers the parser holds as integers; the rest it reads as floating point.
        const std::size_t first_digit = negative ? start + 1 : start;
        const auto magnitude = magnitude_of(text_.substr(first_digit, end - first_digit));
        constexpr auto min_magnitude = std::uint64_t{1} << 63U;
        if (magnitude && !negative) {
            unsigned_ = *magnitude;
            return token::number_unsigned;
        }
        if (magnitude && *magnitude <= min_magnitude) {
            // The magnitude 2^63 has no positive std::int64_t counterpart to negate, so the
            // minimum is named directly.
            integer_ = *magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                   : -static_cast<std::int64_t>(*magnitude);
            return token::number_integer;
        }
    }
    double value = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + end;
    const auto [stop, ec] = std::from_chars(first, last, value);
    // Out of range covers both a value too big (the parser refuses it) and one too small (the
    // parser takes it as zero or a subnormal): both are left to the parser.
    if (ec != std::errc() || stop != last || !std::isfinite(value)) {
        return fail();
    }
    floating_ = value;
    return token::number_float;
}

// Without escapes the value is a view into the input and nothing is copied. The first backslash
// switches to decoded_, which gathers plain runs and decoded escapes in turn: for ab\ncd it
// appends ab, a newline, then cd at the closing quote.
bool json_reader::read_string() {
    ++pos_;  // the opening quote
    const std::size_t start = pos_;
    std::size_t run = start;  // start of the bytes not yet copied to decoded_
    bool decoding = false;
    const std::size_t size = text_.size();
    while (pos_ < size) {
        while (pos_ < size && plain_string_bytes.at(static_cast<unsigned char>(text_[pos_]))) {
            ++pos_;
        }
        if (pos_ >= size) {
            break;
        }
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            if (decoding) {
                decoded_.append(text_.substr(run, pos_ - run));
                value_ = decoded_;
            } else {
                value_ = text_.substr(start, pos_ - start);
            }
            ++pos_;
            return true;
        }
        if (c == '\\') {
            if (!decoding) {
                decoded_.clear();
                decoding = true;
            }
            decoded_.append(text_.substr(run, pos_ - run));
            if (!read_escape()) {
                return false;
            }
            // The next run starts behind the escape, so its raw characters are never copied beside
            // their decoded form.
            run = pos_;
            continue;
        }
        // A control character (refused) or the lead byte of a multi-byte sequence.
        const std::size_t len = c < 0x20 ? 0 : multibyte_length(text_, pos_);
        if (len == 0) {
            return false;
        }
        // The checked bytes stay part of the current run and are copied with it later, if at all.
        pos_ += len;
    }
    return false;
}

bool json_reader::read_escape() {
    ++pos_;  // the backslash
    if (pos_ >= text_.size()) {
        return false;
    }
    const char e = text_[pos_++];
    switch (e) {
        case '"':
        case '\\':
        case '/':
            decoded_ += e;
            return true;
        case 'b':
            decoded_ += '\b';
            return true;
        case 'f':
            decoded_ += '\f';
            return true;
        case 'n':
            decoded_ += '\n';
            return true;
        case 'r':
            decoded_ += '\r';
            return true;
        case 't':
            decoded_ += '\t';
            return true;
        case 'u':
            return read_unicode_escape();
        default:
            return false;
    }
}

bool json_reader::read_four_hex(char32_t& out) {
    // The position never passes the end of the text, so this subtraction cannot wrap.
    if (text_.size() - pos_ < 4) {
        return false;
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hex_value(text_[pos_++]);
        if (h < 0) {
            return false;
        }
        out = (out << 4U) | static_cast<char32_t>(h);
    }
    return true;
}

bool json_reader::read_unicode_escape() {
    char32_t cp = 0;
    if (!read_four_hex(cp)) {
        return false;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return false;  // a low surrogate on its own
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A high surrogate must be followed by an escaped low one.
        if (text_.substr(pos_, 2) != "\\u") {
            return false;
        }
        pos_ += 2;
        char32_t low = 0;
        if (!read_four_hex(low) || low < 0xDC00 || low > 0xDFFF) {
            return false;
        }
        // Each surrogate carries ten bits above the 0x10000 offset. D83D and DE00 give 0x10000 +
        // 0xF400 + 0x200, which is U+1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10U) + (low - 0xDC00);
    }
    append_utf8(decoded_, cp);
    return true;
}

// Must be called directly after the token it is given, because the depth is read now. A key counts
// as a scalar here: it returns true and leaves the member's value unread.
bool json_reader::skip_value(token first) {
    if (first == token::error || first == token::end) {
        return false;
    }
    if (first != token::begin_object && first != token::begin_array) {
        return true;
    }
    // The opening bracket is already on the stack, so the value ends when the depth drops one
    // below the present. In [[1],2] the target is 0: the inner end leaves depth 1 and reading goes
    // on to the outer one.
    const std::size_t target = depth() - 1;
    for (;;) {
        const token t = next();
        if (t == token::error || t == token::end) {
            return false;
        }
        if ((t == token::end_object || t == token::end_array) && depth() == target) {
            return true;
        }
    }
}

}  // namespace kassa
