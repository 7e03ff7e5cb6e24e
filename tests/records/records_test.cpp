/*
 * Checks how products, cart lines and sales are read from JSON and written back. Reading is tested
 * mostly through a table: each row's text is parsed, passed to the reader for its record kind, and
 * the text of the read_error, or "" on success, is compared with the expected message. Separate
 * tests cover the two input forms, the optional photo, invalid UTF-8, the integer range and
 * non-finite numbers. The writing tests compare the exact JSON text, then read written records
 * back to show that nothing is lost.
 */
#include "records/records.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace kassa {
namespace {

// Selects the reader a table row goes through; a new record kind needs a case in read_message as
// well.
enum class kind { product, cart_line, local_sale };

// Reads `text` as the given record and returns the reader's message ("" when it succeeds).
std::string read_message(kind k, const json& value) {
    // Only read_error becomes a message. An exception of another type leaves this function and
    // fails the test, so a reader that lets a JSON library error escape is not mistaken for one
    // that refuses its input.
    try {
        switch (k) {
            case kind::product:
                (void)read_product(value);
                break;
            case kind::cart_line:
                (void)read_cart_line(value);
                break;
            case kind::local_sale:
                (void)read_local_sale(value);
                break;
        }
        // Success gives the empty string, so a refusal with an empty message could not be told
        // from it.
        return "";
    } catch (const read_error& e) {
        return e.what();
    }
}

// One row of the reader table. The texts are bare pointers, so whatever they point at must live as
// long as the rows do.
struct reader_case {
    // Becomes part of the test's name, see the name function after the table.
    const char* label;
    kind record;
    const char* input;
    const char* message;  // "" = accepted
};

const char* const line_ok = R"({"productId":"p","name":"n","unitPrice":1,"qty":1})";

// Gives the text of a valid sale with one key removed. Erasing a key that is not there does
// nothing, so an unknown name gives the whole sale.
std::string sale_without(const std::string& drop) {
    json sale = json::parse(
        R"({"saleUuid":"s","timestamp":"t","userId":"u","deviceId":"d","pointId":"p",
            "paymentMethod":"cash","total":1.5,"status":"pending","lines":[]})");
    sale.erase(drop);
    return sale.dump();
}

class record_reader : public ::testing::TestWithParam<reader_case> {};

TEST_P(record_reader, gives_the_expected_message) {
    const auto& c = GetParam();
    // The text is parsed here, outside read_message, so a row with malformed JSON fails with a
    // parse error and cannot pass as a refusal by the reader.
    EXPECT_EQ(read_message(c.record, json::parse(c.input)), c.message) << c.input;
}

// These three strings stand at namespace scope because the table keeps their c_str() pointers; as
// temporaries they would be gone before the rows are read.
const std::string sale_no_lines = sale_without("lines");
// sale_without removes a single key, so the second is erased from its parsed result.
const std::string sale_no_total_no_lines = [] {
    json s = json::parse(sale_without("lines"));
    s.erase("total");
    return s.dump();
}();
// No key is called "nothing", so this is the full sale, with an empty array for its lines.
const std::string sale_empty_lines = sale_without("nothing");

// A record may be an object or an array of its values in field order. Objects may have extra keys,
// while arrays may not have extra elements. With several keys missing, the first in field order is
// named: {"updatedAt":"u","id":"1"} lacks four required keys and reports `sku`. Array elements are
// read before a shortage is noticed, so ["1",{},"n"] complains of the map and not of its length of
// 3. A fault inside a sale's line is reported in the line's own terms, as CartLine with 4
// elements.
INSTANTIATE_TEST_SUITE_P(
    cases, record_reader,
    ::testing::Values(
        reader_case{"product object", kind::product,
                    R"({"id":"1","sku":"s","name":"n","category":"c","price":1,"updatedAt":"u"})",
                    ""},
        reader_case{"extra keys are ignored", kind::product,
                    R"({"stock":5,"id":"1","sku":"s","name":"n","category":"c","price":1,
                        "photoUrl":"http://x/p.png","updatedAt":"u","extra":{"a":[1]}})",
                    ""},
        reader_case{"missing updatedAt", kind::product,
                    R"({"id":"1","sku":"s","name":"n","category":"c","price":1})",
                    "missing field `updatedAt`"},
        reader_case{"first missing key in table order", kind::product,
                    R"({"updatedAt":"u","id":"1"})", "missing field `sku`"},
        reader_case{"category null", kind::product,
                    R"({"id":"1","sku":"s","name":"n","category":null,"price":1,"updatedAt":"u"})",
                    "invalid type: null, expected a string"},
        reader_case{"id as a number", kind::product,
                    R"({"id":5,"sku":"s","name":"n","category":"c","price":1,"updatedAt":"u"})",
                    "invalid type: integer `5`, expected a string"},
        reader_case{"price as digits in a string", kind::product,
                    R"({"id":"1","sku":"s","name":"n","category":"c","price":"120",
                        "updatedAt":"u"})",
                    "invalid type: string \"120\", expected f64"},
        reader_case{"price as a boolean", kind::product,
                    R"({"id":"1","sku":"s","name":"n","category":"c","price":true,
                        "updatedAt":"u"})",
                    "invalid type: boolean `true`, expected f64"},
        reader_case{"photoUrl as a number", kind::product,
                    R"({"id":"1","sku":"s","name":"n","category":"c","price":1,"photoUrl":2.5,
                        "updatedAt":"u"})",
                    "invalid type: floating point `2.5`, expected a string"},
        reader_case{"array form", kind::product, R"(["1","s","n","c",1,null,"u"])", ""},
        reader_case{"array of three", kind::product, R"(["1","s","n"])",
                    "invalid length 3, expected struct Product with 7 elements"},
        reader_case{"empty array", kind::product, "[]",
                    "invalid length 0, expected struct Product with 7 elements"},
        reader_case{"array of eight", kind::product, R"(["1","s","n","c",1,null,"u","x"])",
                    "invalid length 8, expected fewer elements in array"},
        reader_case{"array with a wrong element", kind::product, R"(["1",{},"n"])",
                    "invalid type: map, expected a string"},
        reader_case{"product as a string", kind::product, R"("apple")",
                    "invalid type: string \"apple\", expected struct Product"},
        reader_case{"product as null", kind::product, "null",
                    "invalid type: null, expected struct Product"},
        reader_case{"product as a number", kind::product, "-7",
                    "invalid type: integer `-7`, expected struct Product"},
        reader_case{"cart line", kind::cart_line, line_ok, ""},
        reader_case{"cart line with qty 1.5", kind::cart_line,
                    R"({"productId":"p","name":"n","unitPrice":1,"qty":1.5})", ""},
        reader_case{"cart line without qty", kind::cart_line,
                    R"({"productId":"p","name":"n","unitPrice":1})", "missing field `qty`"},
        reader_case{"cart line of five values", kind::cart_line, R"(["p","n",1,1,1])",
                    "invalid length 5, expected fewer elements in array"},
        reader_case{"cart line of two values", kind::cart_line, R"(["p","n"])",
                    "invalid length 2, expected struct CartLine with 4 elements"},
        reader_case{"cart line as a boolean", kind::cart_line, "false",
                    "invalid type: boolean `false`, expected struct CartLine"},
        reader_case{"sale with empty lines", kind::local_sale, sale_empty_lines.c_str(), ""},
        reader_case{"sale without lines", kind::local_sale, sale_no_lines.c_str(),
                    "missing field `lines`"},
        reader_case{"sale without total and lines", kind::local_sale,
                    sale_no_total_no_lines.c_str(), "missing field `total`"},
        reader_case{"sale with lines as an object", kind::local_sale,
                    R"(["s","t","u","d","p","cash",1,"pending",{}])",
                    "invalid type: map, expected a sequence"},
        reader_case{"sale with a bad line", kind::local_sale,
                    R"(["s","t","u","d","p","cash",1,"pending",[["p","n",1,1],["p"]]])",
                    "invalid length 1, expected struct CartLine with 4 elements"},
        reader_case{"sale array too short", kind::local_sale, R"(["s","t"])",
                    "invalid length 2, expected struct LocalSale with 9 elements"},
        reader_case{"sale as a sequence of ten", kind::local_sale,
                    R"(["s","t","u","d","p","cash",1,"pending",[],0])",
                    "invalid length 10, expected fewer elements in array"},
        reader_case{"sale as a number", kind::local_sale, "1e3",
                    "invalid type: floating point `1000.0`, expected struct LocalSale"}),
    [](const ::testing::TestParamInfo<reader_case>& info) {
        // GoogleTest takes only letters, digits and underscores in a parameter name, so "cart line
        // with qty 1.5" becomes "cart_line_with_qty_1_5". Names must also be unique: two labels
        // that differ only in punctuation or spaces would collide.
        std::string name;
        for (const char* p = info.param.label; *p != '\0'; ++p) {
            // isalnum is undefined for negative values other than EOF, which a plain char can
            // hold, hence the cast.
            name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
        }
        return name;
    });

TEST(record_reading, object_and_array_forms_read_the_same_product) {
    // The keys are deliberately not in field order: an object is read by name, and only the array
    // form depends on position.
    const auto from_object = read_product(json::parse(
        R"({"updatedAt":"2026-01-01","price":120,"category":"Напитки","name":"Чай","sku":"T-1",
            "id":"p-1","photoUrl":"https://cdn/t.png"})"));
    const auto from_array =
        read_product(json::parse(R"(["p-1","T-1","Чай","Напитки",120,"https://cdn/t.png",
                                     "2026-01-01"])"));
    EXPECT_EQ(from_object, from_array);
    // Both texts hold the integer 120; a price field accepts it and stores a double.
    EXPECT_EQ(from_object.price, 120.0);
    EXPECT_EQ(from_object.photo_url, "https://cdn/t.png");
}

TEST(record_reading, photo_url_absent_and_null_both_mean_none) {
    for (const char* text :
         {R"({"id":"1","sku":"s","name":"n","category":"c","price":1,"updatedAt":"u"})",
          R"({"id":"1","sku":"s","name":"n","category":"c","price":1,"photoUrl":null,
              "updatedAt":"u"})"}) {
        // The key may be left out without a "missing field" message, unlike the other product
        // fields.
        EXPECT_EQ(read_product(json::parse(text)).photo_url, std::nullopt) << text;
    }
}

TEST(record_reading, strings_that_are_not_utf8_are_refused_without_throwing_elsewhere) {
    // Values built in the host (not parsed) may hold any bytes; they must not reach the database.
    const json bad = std::string("caf\xC3");
    // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it, so the string is cut off in the
    // middle of a character.
    EXPECT_THROW((void)read_string(bad), read_error);
    // Describing the value has to work even for such bytes, where a plain dump() would throw.
    EXPECT_NO_THROW((void)describe_json(bad));
}

TEST(record_reading, numbers_for_limits) {
    struct limit_case {
        const char* input;
        const char* message;
    };
    // 9223372036854775807 is the largest i64. One more is still an integer, so it is an invalid
    // value and not an invalid type. The notation decides the type: 100.0 and 1e2 are whole
    // numbers but are refused as floating point, and both are described as `100.0`.
    for (const auto& c :
         {limit_case{"5", ""}, limit_case{"-1", ""}, limit_case{"9223372036854775807", ""},
          limit_case{"9223372036854775808",
                     "invalid value: integer `9223372036854775808`, expected i64"},
          limit_case{"2.5", "invalid type: floating point `2.5`, expected i64"},
          limit_case{"100.0", "invalid type: floating point `100.0`, expected i64"},
          limit_case{"1e2", "invalid type: floating point `100.0`, expected i64"},
          limit_case{R"("5")", "invalid type: string \"5\", expected i64"}}) {
        // Stays empty when the read succeeds, which is what the accepted rows expect.
        std::string message;
        try {
            (void)read_i64(json::parse(c.input));
        } catch (const read_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.input;
    }
}

TEST(record_reading, floats_that_cannot_be_written_back_are_refused) {
    // The parser refuses 1e400, but values built inside the host can hold any double.
    for (const auto& [value, message] :
         {std::pair{std::numeric_limits<double>::infinity(),
                    "invalid value: floating point `inf`, expected a finite f64"},
          std::pair{-std::numeric_limits<double>::infinity(),
                    "invalid value: floating point `-inf`, expected a finite f64"},
          std::pair{std::numeric_limits<double>::quiet_NaN(),
                    "invalid value: floating point `NaN`, expected a finite f64"}}) {
        // If read_f64 accepted the value this would stay empty and differ from the expected
        // message, so a missing exception fails the test too.
        std::string got;
        try {
            (void)read_f64(json(value));
        } catch (const read_error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, message);
    }
}

TEST(record_writing, keys_in_declaration_order_with_null_photo) {
    // The price is given as a whole number but must be written as 120.0, and an absent photo is
    // written as null, not left out. Comparing the whole text also pins the order of the keys.
    product p{"p-1", "S", "Чай", "Напитки", 120, std::nullopt, "2026"};
    EXPECT_EQ(to_json(p).dump(),
              R"({"id":"p-1","sku":"S","name":"Чай","category":"Напитки","price":120.0,)"
              R"("photoUrl":null,"updatedAt":"2026"})");
    // The nested line follows the same rules: its quantity 2 comes out as 2.0.
    local_sale s{"s-1", "t", "u", "d", "pt", "card", 3, "pending", {{"p-1", "Чай", 1.5, 2}}};
    EXPECT_EQ(to_json(s).dump(),
              R"({"saleUuid":"s-1","timestamp":"t","userId":"u","deviceId":"d","pointId":"pt",)"
              R"("paymentMethod":"card","total":3.0,"status":"pending","lines":[)"
              R"({"productId":"p-1","name":"Чай","unitPrice":1.5,"qty":2.0}]})");
}

TEST(record_writing, floats_read_back_bit_identical) {
    // Values that suffer first from too few digits or a lost sign: 0.1 + 0.2 is
    // 0.30000000000000004, nextafter gives the double just above 1, 5e-324 is the smallest one
    // above zero and max() the largest finite one. The last literal, 2^53 + 1, has no double of
    // its own and is already rounded to 9007199254740992 here.
    const double values[] = {0.1,
                             0.1 + 0.2,
                             1.0 / 3.0,
                             -0.0,
                             120.0,
                             123456789.123456789,
                             5e-324,
                             2.2250738585072014e-308,
                             std::numeric_limits<double>::max(),
                             std::nextafter(1.0, 2.0),
                             9007199254740993.0};
    for (double v : values) {
        cart_line line{"p", "n", v, v};
        const auto text = to_json(line).dump();
        const auto back = read_cart_line(json::parse(text));
        // Bits are compared because == takes -0.0 and 0.0 for equal and would miss a lost sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back.unit_price), std::bit_cast<std::uint64_t>(v))
            << text;
    }
}

TEST(record_writing, written_records_read_back_equal) {
    local_sale s{"s", "t", "u", "d", "p", "cash", 0.30000000000000004, "failed", {}};
    // The lines come to 0.1 * 3 + 2.5 * 1.5, about 4.05, while the total is about 0.3. The sale
    // must still read back, so the reader does not hold the total against the lines.
    s.lines = {{"a", "Яблоко", 0.1, 3}, {"b", "Banana", 2.5, 1.5}};
    // Goes through text and not only through the JSON value, so escaping, non-ASCII names and
    // number formatting are covered as well.
    EXPECT_EQ(read_local_sale(json::parse(to_json(s).dump())), s);
}

}  // namespace
}  // namespace kassa
