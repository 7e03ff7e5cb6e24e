#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Money and quantities as the host works them out. An amount is a whole number of tyiyn
// (hundredths of a som) in a 64-bit integer; the wire and the stored columns keep the doubles
// they always had, and every conversion between the two goes through here.
//
// The one rounding rule, for amounts and quantities alike: the number is rounded from its exact
// double value (not from a product or a sum worked in floating point on the way), and an exact
// half goes away from zero. 0.125 is 13 tyiyn; 0.045 is 4 (its double is 0.04499...); 0.015 is
// 1 (0.01499...).

namespace kassa::money {

using tyiyn = std::int64_t;

// The money range: every amount taken in (a sale's total, cash received, counted or put in the
// drawer) lies within -max_som..max_som som. A trillion som is far above any real sale or till,
// and in tyiyn (1e14) it leaves room to add up ninety thousand such amounts without overflow.
inline constexpr double max_som = 1e12;
inline constexpr tyiyn max_tyiyn = 100'000'000'000'000;

// `som` in whole tyiyn under the rounding rule; std::nullopt for NaN, an infinity or an amount
// beyond the money range.
std::optional<tyiyn> to_tyiyn(double som) noexcept;

// The amount in som as the double nearest to it (what goes on the wire and into the columns).
double to_som(tyiyn amount) noexcept;

// "877.00", "-0.05": the money format of an amount, without the currency.
std::string text(tyiyn amount);

// The money format of any double: two decimals under the rounding rule, no sign on a value
// that rounds to zero; beyond the money range the same rule, worked exactly; "NaN", "Infinity"
// and "-Infinity" for the values that are not numbers.
std::string format(double som);

// a + b and a - b with each amount first rounded to tyiyn, so that the result is the sum (or
// difference) of the amounts as they are shown. When either is outside the money range the
// plain double result is given instead: nothing is rounded there, and nothing overflows.
double add(double a, double b) noexcept;
double subtract(double a, double b) noexcept;

}  // namespace kassa::money

namespace kassa::quantity {

// A quantity in thousandths: whole pieces today (1000 per piece), ready for goods sold by weight
// or length with three decimals. The wire keeps the quantity's double.
using thousandths = std::int64_t;

// The largest quantity of one line, in pieces.
inline constexpr double max_pieces = 1e9;

// `qty` in thousandths under the rounding rule; std::nullopt for NaN, an infinity or more than
// max_pieces either way.
std::optional<thousandths> to_thousandths(double qty) noexcept;

// "2", "0.25", "1.5": whole numbers without decimals, others with up to three.
std::string text(thousandths qty);

// The same for any double (beyond the range worked exactly; "NaN", "Infinity", "-Infinity").
std::string format(double qty);

}  // namespace kassa::quantity
