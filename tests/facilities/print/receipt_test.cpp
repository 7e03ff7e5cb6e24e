// The slip's layout and its ESC/POS bytes, against golden files at both widths.
//
// KASSA_UPDATE_GOLDEN=1 writes the golden files (and their text renderings) anew instead of
// comparing; look at the difference before committing it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "facilities/print/cups_printer.hpp"
#include "facilities/print/escpos.hpp"
#include "facilities/print/receipt_layout.hpp"
#include "facilities/print/receipt_pdf.hpp"
#include "receipt_sample.hpp"

namespace kassa {
namespace {

namespace fs = std::filesystem;

const fs::path golden_dir = fs::path(KASSA_SOURCE_DIR) / "tests/facilities/print/golden";

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool updating() {
    const char* v = std::getenv("KASSA_UPDATE_GOLDEN");
    return v != nullptr && std::string(v) == "1";
}

// The first offset where two byte strings differ, for a readable failure.
std::string first_difference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(a.size()) +
           " / " + std::to_string(b.size());
}

void expect_golden(const std::string& name, const std::string& bytes) {
    const fs::path file = golden_dir / name;
    if (updating()) {
        write_bytes(file, bytes);
        return;
    }
    const std::string golden = read_bytes(file);
    ASSERT_FALSE(golden.empty()) << "missing golden file " << file;
    EXPECT_TRUE(bytes == golden) << name << ": " << first_difference(bytes, golden);
}

class SlipAtWidth : public ::testing::TestWithParam<int> {};

TEST_P(SlipAtWidth, EscPosBytesMatchTheGoldenFile) {
    const int columns = GetParam();
    const auto lines = receipt::lay_out(testing::sample_slip(), columns);
    const std::string cash = escpos::encode(lines, true);
    expect_golden("slip-" + std::to_string(columns) + ".bin", cash);

    // The copy and the card slip differ from it only where they should.
    auto copy = testing::sample_slip();
    copy.copy = true;
    copy.payment_method = "card";
    copy.received.reset();
    copy.change.reset();
    expect_golden("slip-copy-" + std::to_string(columns) + ".bin",
                  escpos::encode(receipt::lay_out(copy, columns), false));
}

TEST_P(SlipAtWidth, ARefundSlipIsHeadedAsOneAndShowsWhatGoesBack) {
    const int columns = GetParam();
    const auto lines = receipt::lay_out(testing::sample_refund_slip(), columns);
    expect_golden("refund-slip-" + std::to_string(columns) + ".bin", escpos::encode(lines, true));
    std::string all;
    for (const auto& line : lines) {
        EXPECT_LE(receipt::columns_of(line), static_cast<std::size_t>(columns)) << line;
        all += line + "\n";
    }
    EXPECT_NE(all.find("ВОЗВРАТ"), std::string::npos) << all;
    EXPECT_NE(all.find("По чеку № 3F2A9C1B"), std::string::npos) << all;
    // The amounts paid back, not negative ones: 89.90 + 0.25 x 1240.00.
    EXPECT_NE(all.find("399.90 сом"), std::string::npos) << all;
    EXPECT_NE(all.find("0.250 × 1240.00"), std::string::npos) << all;
    for (std::size_t at = all.find('-'); at != std::string::npos; at = all.find('-', at + 1)) {
        EXPECT_FALSE(at + 1 < all.size() && std::isdigit(static_cast<unsigned char>(all[at + 1])))
            << "a negative amount: " << all;
    }
}

TEST_P(SlipAtWidth, EveryLineFitsAndNothingIsLost) {
    const int columns = GetParam();
    const auto doc = testing::sample_slip();
    const auto lines = receipt::lay_out(doc, columns);
    std::string all;
    for (const auto& line : lines) {
        EXPECT_LE(receipt::columns_of(line), static_cast<std::size_t>(columns)) << line;
        all += line;
        all += ' ';
    }
    // Each name's words survive the wrapping in order (a word longer than a line is split, so
    // compare without spaces).
    auto squeeze = [](std::string s) {
        std::erase(s, ' ');
        return s;
    };
    for (const auto& item : doc.items) {
        EXPECT_NE(squeeze(all).find(squeeze(item.name)), std::string::npos) << item.name;
    }
    for (const char* must : {"ИТОГО", "Получено", "Сдача", "наличные", "Кассир: kassir",
                             "Чек № 3F2A9C1B", "17.12.2026 09:05", "Товарный чек.", "фискальным"}) {
        EXPECT_NE(all.find(must), std::string::npos) << must;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, SlipAtWidth, ::testing::Values(32, 48),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(SlipLayout, AnUnknownWidthIsLaidOutAtTheDefault) {
    const auto doc = testing::sample_slip();
    EXPECT_EQ(receipt::lay_out(doc, 40), receipt::lay_out(doc, receipt::default_columns));
}

// A line's amount is its unit price times its quantity rounded once, as the screen shows it;
// rounding the price first would print 0.39 and 2.01. A weight shows to the gram.
TEST(SlipLayout, ALineAmountIsTheProductRoundedOnce) {
    struct line_case {
        double qty;
        double unit_price;
        std::string left;
        std::string amount;
    };
    const line_case cases[] = {
        {3, 0.125, "  3 × 0.13", "0.38"},
        {3, 0.665, "  3 × 0.67", "2.00"},  // 1.99500000000000010658
        {3, 19.99, "  3 × 19.99", "59.97"},
        {1.25, 1240, "  1.250 × 1240.00", "1550.00"},
        {0.333, 99.99, "  0.333 × 99.99", "33.30"},  // 33.29667
        {99.999, 99.99, "  99.999 × 99.99", "9998.90"},
    };
    for (const auto& c : cases) {
        receipt::document doc = testing::sample_slip();
        doc.items = {{"x", c.qty, c.unit_price}};
        const auto lines = receipt::lay_out(doc, 48);
        const std::string line =
            c.left + std::string(48 - receipt::columns_of(c.left) - c.amount.size(), ' ') +
            c.amount;
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

TEST(SlipLayout, ControlCharactersInANameCannotReachThePrinter) {
    receipt::document doc = testing::sample_slip();
    doc.items = {
        {"Хлеб\x1bp\x01\x19\xfa\x1d"
         "V\x01 ржаной",
         1, 45}};
    const std::string bytes = escpos::encode(receipt::lay_out(doc, 48), false);
    // ESC appears only in the commands the encoder itself writes: reset, code page, feed.
    std::size_t escapes = 0;
    for (const char c : bytes) {
        escapes += c == '\x1b' ? 1 : 0;
    }
    EXPECT_EQ(escapes, 3U);
    EXPECT_EQ(bytes.find('\x1d'), bytes.size() - 3);  // only the cut
}

TEST(CodePage866, CharactersMapByTheTable) {
    struct row {
        const char* utf8;
        std::string cp866;
    };
    const row rows[] = {
        {"Abc 123", "Abc 123"},
        {"АЯая", "\x80\x9f\xa0\xef"},
        {"рё Ё №", "\xe0\xf1 \xf0 \xfc"},
        {"─│", "\xc4\xb3"},
        {"2 × 3", "2 x 3"},
        {"😀", "?"},               // outside the page: one "?" per character
        {"👍🏽", "??"},       // two code points
        {"€ ₸ ѓ", "? ? ?"},       // signs and letters neither in the page nor stood in for
        {"\x1b\x07\x7f", "???"},  // control characters never pass
        {"\xd0", "?"},            // a cut sequence
        {"\x80x", "?x"},          // a stray continuation byte
    };
    for (const auto& r : rows) {
        EXPECT_EQ(escpos::to_cp866(r.utf8), r.cp866) << r.utf8;
    }
}

TEST(CodePage866, LettersAndMarksItLacksPrintAsTheNearestItHas) {
    struct row {
        const char* utf8;
        std::string cp866;
    };
    const row rows[] = {
        {"Ң", "\x8d"},  // Н
        {"ң", "\xad"},  // н
        {"Ө", "\x8e"},  // О
        {"ө", "\xae"},  // о
        {"Ү", "\x93"},  // У
        {"ү", "\xe3"},  // у
        {"«", "\""},
        {"»", "\""},
        {"„", "\""},
        {"“", "\""},
        {"”", "\""},
        {"‚‘’", "'''"},
        {"–", "-"},
        {"—", "-"},
        {"−5", "-5"},
        {"…", "..."},
        // In running text, next to characters the page has.
        {"«Бишкек Сүт» — 1 л…", "\"\x81\xa8\xe8\xaa\xa5\xaa \x91\xe3\xe2\" - 1 \xab..."},
        {"ӨҢҮ", "\x8e\x8d\x93"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(escpos::to_cp866(r.utf8), r.cp866) << r.utf8;
    }
    // The slip's bytes carry them so, the drawer's slip too.
    EXPECT_EQ(escpos::encode({"Сүт — «Ак-Өргөө»"}, true),
              std::string("\x1b@\x1bp\x00\x19\xfa\x1bt\x11", 10) +
                  "\x91\xe3\xe2 - \"\x80\xaa-\x8e\xe0\xa3\xae\xae\"\n\x1b"
                  "d\x04\x1dV\x01");
}

TEST(EscPos, TheDrawerPulseComesFirstAndOnlyWhenAsked) {
    const std::string with = escpos::encode({"А"}, true);
    const std::string without = escpos::encode({"А"}, false);
    EXPECT_EQ(with, std::string("\x1b@\x1bp\x00\x19\xfa\x1bt\x11\x80\n\x1b"
                                "d\x04\x1dV\x01",
                                18));
    EXPECT_EQ(without, std::string("\x1b@\x1bt\x11\x80\n\x1b"
                                   "d\x04\x1dV\x01",
                                   13));
}

TEST(SlipTexts, MoneyQuantitiesNumbersAndTimes) {
    struct money_row {
        double value;
        const char* text;
    };
    for (const auto& r : std::initializer_list<money_row>{{0, "0.00"},
                                                          {12.5, "12.50"},
                                                          {0.125, "0.13"},
                                                          {2.675, "2.67"},  // below the half
                                                          {-0.125, "-0.13"},
                                                          {-0.001, "0.00"},
                                                          // a half with a fraction's last bits
                                                          {1e15 + 0.125, "1000000000000000.13"},
                                                          {1e21, "1000000000000000000000.00"}}) {
        EXPECT_EQ(receipt::format_money(r.value), r.text) << r.value;
    }
    // Pieces whole; a weight to the gram, trailing zeros kept, by the money format's rounding.
    struct qty_row {
        double qty;
        const char* text;
    };
    for (const auto& r :
         std::initializer_list<qty_row>{{2, "2"},
                                        {0.25, "0.250"},
                                        {1.5, "1.500"},
                                        {1.25, "1.250"},
                                        {0.333, "0.333"},
                                        {99.999, "99.999"},
                                        {0.0625, "0.063"},  // the half, away from zero
                                        {2.0004, "2"}}) {
        EXPECT_EQ(receipt::format_qty(r.qty), r.text) << r.qty;
    }
    EXPECT_EQ(receipt::short_number("3f2a9c1b-0d4e-4a5b-8c6d-7e8f9a0b1c2d"), "3F2A9C1B");
    EXPECT_EQ(receipt::local_time_text("not a time"), "not a time");
    EXPECT_EQ(receipt::local_time_text("2026-12-17T09:05:00"), "2026-12-17T09:05:00");  // no zone
}

TEST(SlipTexts, TimeStampsAreShownInTheLocalZone) {
    const char* old = std::getenv("TZ");
    const std::string saved = old == nullptr ? std::string() : old;
    ::setenv("TZ", "Asia/Bishkek", 1);  // NOLINT(concurrency-mt-unsafe)
    ::tzset();
    EXPECT_EQ(receipt::local_time_text("2026-12-17T03:05:42.123Z"), "17.12.2026 09:05");
    EXPECT_EQ(receipt::local_time_text("2026-12-17T09:05:42+06:00"), "17.12.2026 09:05");
    EXPECT_EQ(receipt::local_time_text("2026-12-31T20:00:00-01:00"), "01.01.2027 03:00");
    if (old == nullptr) {
        ::unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe)
    } else {
        ::setenv("TZ", saved.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    }
    ::tzset();
}

TEST(SlipWidth, ComesFromTheOptionThenTheMedia) {
    struct row {
        const char* option;
        const char* media;
        int columns;
    };
    const row rows[] = {
        {"32", "", 32},
        {"48", "om_roll_58_203.2x3276mm", 48},  // the option wins
        {"", "om_roll_58_203.2x3276mm", 32},
        {"", "X58MMY210MM", 32},
        {"", "Custom.80x200mm", 48},
        {"", "roll_max_80x3276mm", 48},
        {"", "iso_a4_210x297mm", 48},
        {"40", "", 48},  // not a width this prints
        {"", "", 48},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(cups_print::columns_for(r.option, r.media), r.columns)
            << r.option << " / " << r.media;
    }
}

TEST(SlipPdf, ThePageIsOneSlipWideAndAsLongAsItsLines) {
    for (const int columns : {32, 48}) {
        const auto lines = receipt::lay_out(testing::sample_slip(), columns);
        const std::string pdf = receipt_pdf::render_pdf(lines, columns);
        ASSERT_EQ(pdf.rfind("%PDF-", 0), 0U);
        const auto size = receipt_pdf::size_for(lines.size(), columns);
        EXPECT_NEAR(size.width_pt, (columns == 32 ? 58 : 80) * 72 / 25.4, 0.01);
        // cairo writes the page box as "/MediaBox [ 0 0 <width> <height> ]".
        const auto at = pdf.find("/MediaBox [ 0 0 ");
        ASSERT_NE(at, std::string::npos);
        std::istringstream box(pdf.substr(at + 16, 40));
        double w = 0;
        double h = 0;
        box >> w >> h;
        EXPECT_NEAR(w, size.width_pt, 0.01) << columns;
        EXPECT_NEAR(h, size.height_pt, 0.01) << columns;
        EXPECT_GT(h, 20 * 8.5);  // a slip's worth of lines
    }
}

}  // namespace
}  // namespace kassa
