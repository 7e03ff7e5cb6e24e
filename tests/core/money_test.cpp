#include "core/money.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace kassa {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double smallest_denormal = std::numeric_limits<double>::denorm_min();
constexpr double smallest_normal = std::numeric_limits<double>::min();

struct rounding_case {
    double som;
    std::optional<money::tyiyn> tyiyn;
    const char* text;  // money::format
};

// The rounding works from the double's exact value: a product or a sum on the way (x * 100)
// rounds a second time and carries 0.045 or 2.675 across the half.
TEST(money, rounds_from_the_exact_double_an_exact_half_away_from_zero) {
    const std::vector<rounding_case> cases = {
        {0, 0, "0.00"},
        {-0.0, 0, "0.00"},
        {0.125, 13, "0.13"},  // an exact half
        {-0.125, -13, "-0.13"},
        {0.375, 38, "0.38"},
        {0.045, 4, "0.04"},  // 0.04499999999999999833
        {-0.045, -4, "-0.04"},
        {0.015, 1, "0.01"},    // 0.01499999999999999944
        {2.675, 267, "2.67"},  // 2.67499999999999982236
        {1.115, 111, "1.11"},
        {0.005, 1, "0.01"},  // 0.00500000000000000010: just above the half
        {-0.005, -1, "-0.01"},
        {-0.001, 0, "0.00"},  // no sign on what rounds to zero
        {12.345, 1235, "12.35"},
        {19.99 * 3, 5997, "59.97"},
        {0.1 + 0.2, 30, "0.30"},
        {smallest_denormal, 0, "0.00"},
        {-smallest_denormal, 0, "0.00"},
        {smallest_normal, 0, "0.00"},
        // The edges of the money range, and just inside it with a fraction below the half.
        {1e12, 100'000'000'000'000, "1000000000000.00"},
        {-1e12, -100'000'000'000'000, "-1000000000000.00"},
        {999999999999.995, 99'999'999'999'999, "999999999999.99"},
        // Beyond it: no amount, and the text still under the same rule, worked exactly.
        {1e12 + 1, std::nullopt, "1000000000001.00"},
        {1e15 + 0.125, std::nullopt, "1000000000000000.13"},
        {4503599627370495.5, std::nullopt, "4503599627370495.50"},
        {9.3e16, std::nullopt, "93000000000000000.00"},  // past 64-bit tyiyn
        {-1e21, std::nullopt, "-1000000000000000000000.00"},
        {nan, std::nullopt, "NaN"},
        {inf, std::nullopt, "Infinity"},
        {-inf, std::nullopt, "-Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(money::to_tyiyn(c.som), c.tyiyn) << c.som;
        EXPECT_EQ(money::format(c.som), c.text) << c.som;
    }
    EXPECT_EQ(money::format(std::numeric_limits<double>::max()).size(), 309U + 3U);
}

TEST(money, amounts_read_back_as_the_nearest_double_and_write_with_two_decimals) {
    EXPECT_EQ(money::to_som(5997), 59.97);
    EXPECT_EQ(money::to_som(-1), -0.01);
    EXPECT_EQ(money::to_som(money::max_tyiyn), money::max_som);
    EXPECT_EQ(money::text(-5), "-0.05");
    EXPECT_EQ(money::text(87700), "877.00");
    EXPECT_EQ(money::text(std::numeric_limits<money::tyiyn>::min()), "-92233720368547758.08");
}

// Sums of amounts as they are shown; out of range the plain double result, never an overflow.
TEST(money, adds_and_subtracts_the_amounts_as_shown) {
    EXPECT_EQ(money::add(500, 149.49999999999997), 649.5);
    EXPECT_EQ(money::add(0.015, 0.015), 0.02);  // 0.01 + 0.01, not 0.03
    EXPECT_EQ(money::subtract(720.25, 710), 10.25);
    EXPECT_EQ(money::subtract(0.1 + 0.2, 0.3), 0.0);
    EXPECT_EQ(money::add(500, 1e17), 1e17 + 500);
    EXPECT_EQ(money::subtract(0, 1e300), -1e300);
    EXPECT_TRUE(std::isnan(money::add(1, nan)));
}

struct quantity_case {
    double qty;
    std::optional<quantity::thousandths> thousandths;
    const char* text;
};

TEST(quantity, counts_thousandths_under_the_same_rule) {
    const std::vector<quantity_case> cases = {
        {2, 2000, "2"},
        {0.25, 250, "0.25"},
        {1.5, 1500, "1.5"},
        {0.0005, 1, "0.001"},  // 0.00050000000000000001
        {0.0015, 2, "0.002"},
        {-0.0001, 0, "0"},
        {-2.5, -2500, "-2.5"},
        {1e9, 1'000'000'000'000, "1000000000"},
        {1e9 + 1, std::nullopt, "1000000001"},
        {1e20, std::nullopt, "100000000000000000000"},
        {nan, std::nullopt, "NaN"},
        {-inf, std::nullopt, "-Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quantity::to_thousandths(c.qty), c.thousandths) << c.qty;
        EXPECT_EQ(quantity::format(c.qty), c.text) << c.qty;
    }
}

}  // namespace
}  // namespace kassa
