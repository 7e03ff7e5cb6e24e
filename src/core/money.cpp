#include "core/money.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kassa {

namespace {

constexpr auto int64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// |x| * scale under the rounding rule, signed as x, when it is at most `limit`; worked exactly.
// x is mantissa * 2^-shift with a 53-bit integer mantissa, so |x| * scale is mantissa * scale
// (below 2^63 for a scale under 1024) shifted: the bits shifted out are the remainder, and a
// remainder of at least half of the unit rounds the magnitude up.
std::optional<std::int64_t> round_scaled(double x, std::uint64_t scale,
                                         std::uint64_t limit) noexcept {
    if (!std::isfinite(x)) {
        return std::nullopt;
    }
    if (x == 0) {
        return 0;
    }
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(x), &exponent);  // 0.5 <= fraction < 1
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const std::uint64_t product = mantissa * scale;
    const int shift = 53 - exponent;
    std::uint64_t magnitude = 0;
    if (shift <= 0) {
        const int up = -shift;
        if (up >= 63 || product > (limit >> up)) {
            return std::nullopt;
        }
        magnitude = product << up;
    } else if (shift < 64) {
        const std::uint64_t remainder = product & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        magnitude = (product >> shift) + (remainder >= half ? 1 : 0);
    }
    // else: the half of the unit is 2^63 or more, above any product: the value rounds to 0.
    if (magnitude > limit) {
        return std::nullopt;
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    return x < 0 ? -value : value;
}

// The digits of `value` / 10^decimals with exactly `decimals` decimals, "-" before a value below
// zero.
std::string fixed_text(std::int64_t value, int decimals) {
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? 0U - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::uint64_t unit = 1;
    for (int i = 0; i < decimals; ++i) {
        unit *= 10;
    }
    std::string fraction = std::to_string(magnitude % unit);
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    return (negative ? "-" : "") + std::to_string(magnitude / unit) + "." + fraction;
}

// "NaN", "Infinity", "-Infinity" as the page writes them, or the exact digits of a double
// whose magnitude is 2^53 or more (an integer) with `point_zeros` after them.
std::string beyond_text(double x, const char* point_zeros) {
    if (std::isnan(x)) {
        return "NaN";
    }
    if (std::isinf(x)) {
        return x < 0 ? "-Infinity" : "Infinity";
    }
    std::array<char, 400> buf{};
    // glibc writes the exact decimal value of an integral double.
    std::snprintf(buf.data(), buf.size(), "%.0f", std::fabs(x));
    return (x < 0 ? "-" : "") + std::string(buf.data()) + point_zeros;
}

}  // namespace

namespace money {

std::optional<tyiyn> to_tyiyn(double som) noexcept {
    return round_scaled(som, 100, max_tyiyn);
}

double to_som(tyiyn amount) noexcept {
    // Exact for every amount of the money range (below 2^53), then one correctly rounded division.
    return static_cast<double>(amount) / 100.0;
}

std::string text(tyiyn amount) {
    return fixed_text(amount, 2);
}

std::string format(double som) {
    // Every double with a fraction is below 2^53 and fits in 64-bit tyiyn; beyond that the value
    // is an integer.
    if (const auto amount = round_scaled(som, 100, int64_max)) {
        return text(*amount);
    }
    return beyond_text(som, ".00");
}

double add(double a, double b) noexcept {
    const auto ta = to_tyiyn(a);
    const auto tb = to_tyiyn(b);
    return ta && tb ? to_som(*ta + *tb) : a + b;
}

double subtract(double a, double b) noexcept {
    const auto ta = to_tyiyn(a);
    const auto tb = to_tyiyn(b);
    return ta && tb ? to_som(*ta - *tb) : a - b;
}

}  // namespace money

namespace quantity {

std::optional<thousandths> to_thousandths(double qty) noexcept {
    return round_scaled(qty, 1000, static_cast<std::uint64_t>(max_pieces) * 1000);
}

std::string text(thousandths qty) {
    std::string out = fixed_text(qty, 3);
    while (out.back() == '0') {
        out.pop_back();
    }
    if (out.back() == '.') {
        out.pop_back();
    }
    return out;
}

std::string format(double qty) {
    if (const auto n = round_scaled(qty, 1000, int64_max)) {
        return text(*n);
    }
    return beyond_text(qty, "");
}

}  // namespace quantity

}  // namespace kassa
