#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace kassa {
namespace {

using token = json_reader::token;

// The value the reader's tokens describe, built the way the parser builds it (the last of a
// repeated key wins), or nullopt when the reader refuses the text.
std::optional<json> rebuild(std::string_view text) {
    json_reader reader(text);
    std::vector<json> stack;
    std::vector<std::string> keys;
    std::optional<json> top;
    const auto put = [&](json value) {
        if (stack.empty()) {
            top = std::move(value);
        } else if (stack.back().is_object()) {
            stack.back()[keys.back()] = std::move(value);
            keys.pop_back();
        } else {
            stack.back().push_back(std::move(value));
        }
    };
    for (;;) {
        switch (reader.next()) {
            case token::begin_object:
                stack.emplace_back(json::object());
                break;
            case token::begin_array:
                stack.emplace_back(json::array());
                break;
            case token::end_object:
            case token::end_array: {
                json done = std::move(stack.back());
                stack.pop_back();
                put(std::move(done));
                break;
            }
            case token::key:
                keys.emplace_back(reader.text());
                break;
            case token::string:
                put(std::string(reader.text()));
                break;
            case token::number_integer:
                put(reader.integer());
                break;
            case token::number_unsigned:
                put(reader.unsigned_integer());
                break;
            case token::number_float:
                put(reader.floating());
                break;
            case token::literal_true:
                put(true);
                break;
            case token::literal_false:
                put(false);
                break;
            case token::literal_null:
                put(nullptr);
                break;
            case token::end:
                return top;
            case token::error:
                return std::nullopt;
        }
    }
}

// Whatever the reader takes, the parser takes too, with the same value (number kinds included).
void expect_agrees_with_parser(std::string_view text) {
    const std::optional<json> read = rebuild(text);
    if (!read) {
        return;  // refused: the caller asks the parser
    }
    ASSERT_TRUE(json::accept(text)) << "the reader took what the parser refuses: " << text;
    const json parsed = json::parse(text);
    EXPECT_EQ(read->dump(), parsed.dump()) << text;
    EXPECT_EQ(*read, parsed) << text;
}

TEST(json_reader, takes_what_the_parser_takes_with_the_same_values) {
    const char* texts[] = {
        "{}",
        " [ ] ",
        "\t\r\n{\"a\" : [1, -2, 3.5, 1e3, -0, 0.0, true, false, null, \"\"]}\n",
        R"({"s":"q\"b\\s\/f\bf\fn\nr\rt\t","u":"\u0041\u00e9\u20AC\ud83d\ude00","nul":"a\u0000b"})",
        "\"Чай — 5 €, 😀\"",
        R"({"a":1,"a":{"b":[]},"a":"last"})",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "1.7976931348623157e308",
        "4.9e-324",
        "[[[[[[[[[[{\"deep\":[[[]]]}]]]]]]]]]]",
        "\"\x7f\"",
    };
    for (const char* text : texts) {
        ASSERT_TRUE(rebuild(text)) << "refused: " << text;
        expect_agrees_with_parser(text);
    }
}

TEST(json_reader, refuses_what_the_parser_refuses) {
    const std::string cases[] = {
        "",
        " ",
        "{",
        "}",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\"}",
        "{\"a\" 1}",
        "{1:2}",
        "[1 2]",
        "01",
        "-",
        "1.",
        ".5",
        "+1",
        "1e",
        "1e+",
        "-01",
        "0x10",
        "NaN",
        "Infinity",
        "1e400",
        "-1e400",
        "tru",
        "nul",
        "True",
        "\"abc",
        "\"a\\x\"",
        "\"\\u12\"",
        "\"\\u12G4\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"\\ud800x\"",
        std::string("\"a\x01\""),
        std::string("\"a\0b\"", 5),
        "\"\xc3\"",
        "\"\xc3(\"",
        "\"\xc0\x80\"",
        "\"\xe0\x80\x80\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xf5\x80\x80\x80\"",
        "\"\xff\"",
        "{} {}",
        "[] x",
        "[1]]",
        "[}",
        "{]",
        "/* c */ {}",
        "{\"a\":1}//",
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(json::accept(text)) << "the case itself is wrong: " << text;
        EXPECT_FALSE(rebuild(text)) << text;
    }
}

// Text the parser takes but the reader leaves to it: the caller must then go to the parser.
TEST(json_reader, leaves_some_valid_text_to_the_parser) {
    const std::string deep =
        std::string(json_reader::max_depth + 1, '[') + std::string(json_reader::max_depth + 1, ']');
    for (const std::string& text :
         {std::string("\xEF\xBB\xBF{}"), deep, std::string("1e-400"), std::string("{}\0x", 4)}) {
        EXPECT_TRUE(json::accept(text));
        EXPECT_FALSE(rebuild(text));
    }
}

// Every single-byte change, deletion and cut of a text that uses every feature: the reader never
// takes what the parser refuses, and reads the same value whenever it takes the text.
TEST(json_reader, never_takes_more_than_the_parser_on_damaged_text) {
    const std::string seed =
        R"({"id":"p-1","n":[0,-1,2.5e-3,1E+2,true,false,null],"s":"a\"\\\/\u00e9\ud83d\ude00Ж",)"
        R"("o":{"k":{}, "l":[ ]}})";
    ASSERT_TRUE(rebuild(seed));
    const std::string replacements = "\"\\{}[],:0-+.eE9atfnu \x01\x7f\xc3\xa9\xff";
    for (std::size_t at = 0; at <= seed.size(); ++at) {
        expect_agrees_with_parser(seed.substr(0, at));
        if (at == seed.size()) {
            break;
        }
        expect_agrees_with_parser(seed.substr(0, at) + seed.substr(at + 1));
        for (const char c : replacements) {
            std::string changed = seed;
            changed[at] = c;
            expect_agrees_with_parser(changed);
        }
    }
}

TEST(json_reader, skips_values_and_gives_their_place) {
    const std::string text = R"({"skip":{"a":[1,{"b":"}"}]},"args":[1,"]"] ,"n":2})";
    json_reader reader(text);
    ASSERT_EQ(reader.next(), token::begin_object);
    ASSERT_EQ(reader.next(), token::key);
    ASSERT_TRUE(reader.skip_value(reader.next()));
    ASSERT_EQ(reader.next(), token::key);
    EXPECT_EQ(reader.text(), "args");
    const token first = reader.next();
    const std::size_t begin = reader.token_begin();
    ASSERT_TRUE(reader.skip_value(first));
    EXPECT_EQ(text.substr(begin, reader.token_end() - begin), R"([1,"]"])");
    EXPECT_EQ(reader.depth(), 1U);
    ASSERT_EQ(reader.next(), token::key);
    ASSERT_EQ(reader.next(), token::number_unsigned);
    EXPECT_EQ(reader.unsigned_integer(), 2U);
    EXPECT_EQ(reader.next(), token::end_object);
    EXPECT_EQ(reader.next(), token::end);

    json_reader broken(R"({"a":[1,2})");
    ASSERT_EQ(broken.next(), token::begin_object);
    ASSERT_EQ(broken.next(), token::key);
    EXPECT_FALSE(broken.skip_value(broken.next()));
    EXPECT_EQ(broken.next(), token::error);
}

}  // namespace
}  // namespace kassa
