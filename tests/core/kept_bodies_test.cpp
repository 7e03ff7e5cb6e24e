#include "core/kept_bodies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kassa {
namespace {

TEST(kept_bodies, each_body_is_taken_once_and_none_outlives_its_time_or_its_place) {
    kept_bodies bodies;
    const auto start = kept_bodies::clock::time_point{};
    const std::uint64_t first = bodies.keep("a", start);
    const std::uint64_t second = bodies.keep("b", start);
    EXPECT_NE(first, 0U);
    EXPECT_NE(first, second);
    EXPECT_EQ(bodies.take(second, start), "b");
    EXPECT_EQ(bodies.take(second, start), std::nullopt);
    EXPECT_EQ(bodies.take(first, start + kept_bodies::lifetime + std::chrono::seconds(1)),
              std::nullopt);

    // Keeping one more than there is room for drops the oldest.
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i <= kept_bodies::max_kept; ++i) {
        ids.push_back(bodies.keep(std::to_string(i), start));
    }
    EXPECT_EQ(bodies.take(ids.front(), start), std::nullopt);
    EXPECT_EQ(bodies.take(ids.back(), start), std::to_string(kept_bodies::max_kept));
}

}  // namespace
}  // namespace kassa
