#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kassa {

// Reads JSON text token by token without building values, for arguments too big to be worth a
// tree (a catalogue of 10,000 products).
//
// It is at least as strict as the JSON parser (json::parse): whatever the parser refuses, the
// reader refuses too. It also refuses a little that the parser takes (a byte-order mark, nesting
// deeper than max_depth, a number whose value is too small to be represented): a caller that gets
// `error` hands the text to the parser, which gives the verdict and its own message.
class json_reader {
  public:
    enum class token : unsigned char {
        begin_object,
        end_object,
        begin_array,
        end_array,
        key,  // an object member's name, with its ':' read
        string,
        number_integer,   // a negative integer that fits std::int64_t
        number_unsigned,  // a non-negative integer that fits std::uint64_t
        number_float,     // any other number
        literal_true,
        literal_false,
        literal_null,
        end,  // after the one top-level value, only whitespace remained
        error,
    };

    static constexpr std::size_t max_depth = 512;

    explicit json_reader(std::string_view text) noexcept : text_(text) {}

    // The next token. After `error` or `end` it keeps returning that token.
    token next();

    // The decoded text of the last `key` or `string`: well-formed UTF-8, which holds a NUL only
    // where the text has an escaped one. Valid until the next call.
    [[nodiscard]] std::string_view text() const noexcept { return value_; }
    // The value of the last number, as the parser would hold it.
    [[nodiscard]] std::int64_t integer() const noexcept { return integer_; }
    [[nodiscard]] std::uint64_t unsigned_integer() const noexcept { return unsigned_; }
    [[nodiscard]] double floating() const noexcept { return floating_; }

    // Where the last token starts in the text, and where it ends (one past its last byte).
    [[nodiscard]] std::size_t token_begin() const noexcept { return token_begin_; }
    [[nodiscard]] std::size_t token_end() const noexcept { return pos_; }

    // After a value's first token: reads the rest of that value (through the matching end of an
    // object or array; nothing for a scalar). False when the text is refused.
    bool skip_value(token first);

    // How many objects and arrays are open.
    [[nodiscard]] std::size_t depth() const noexcept { return open_.size(); }

  private:
    enum class state : unsigned char {
        top,          // the top-level value
        first_key,    // after '{': a key or '}'
        key,          // after ',' in an object
        first_value,  // after '[': a value or ']'
        value,        // after a key or after ',' in an array
        separator,    // after a value inside an object or array: ',' or its end
        done,         // after the top-level value
        failed,
    };

    token fail() noexcept;
    token value_token();
    token key_token();
    token close(char bracket);
    void after_value() noexcept;
    bool read_string();
    bool read_escape();
    // After `\u`: the escaped code point (a surrogate pair taken whole), as UTF-8.
    bool read_unicode_escape();
    bool read_four_hex(char32_t& out);
    token read_number();
    token read_literal(std::string_view word, token result);
    void skip_whitespace() noexcept;

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t token_begin_ = 0;
    state state_ = state::top;
    std::string open_;  // '{' or '[' for each open container, innermost last
    std::string_view value_;
    std::string decoded_;  // the decoded text of a string with escapes
    std::int64_t integer_ = 0;
    std::uint64_t unsigned_ = 0;
    double floating_ = 0;
};

}  // namespace kassa
