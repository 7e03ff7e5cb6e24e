#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kassa {
namespace {

struct utf8_case {
    std::string bytes;
    bool valid;
    std::string repaired;  // make_valid's answer
};

// Each byte that does not start or belong to a well-formed sequence becomes one U+FFFD.
TEST(utf8, validates_and_repairs_byte_by_byte) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<utf8_case> cases = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"Касса €1 😀", true, "Касса €1 😀"},
        {"\xEF\xBF\xBE", true, "\xEF\xBF\xBE"},          // a noncharacter is valid
        {std::string("a\0b", 3), false, "a" + r + "b"},  // NUL is refused
        {"a\xFF"
         "b",
         false, "a" + r + "b"},                      // never a lead byte
        {"\x80", false, r},                          // lone continuation
        {"\xC0\xAF", false, r + r},                  // overlong '/'
        {"\xE0\x80\xAF", false, r + r + r},          // overlong, three bytes
        {"\xED\xA0\x80", false, r + r + r},          // surrogate half
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
        {"\xE2\x82", false, r + r},                  // cut short at the end
        {"\xE2\x82"
         "A",
         false, r + r + "A"},  // cut short before ASCII
        {"ok\xD0", false, "ok" + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(utf8::make_valid(c.bytes), c.repaired) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace kassa
