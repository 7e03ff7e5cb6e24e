// The compiled-in shell configuration: the one window and the origins it trusts, and the stop on
// a version that is not a semantic version.
#include "app/configuration.hpp"

#include <gtest/gtest.h>

#include "core/build_settings.hpp"

namespace kassa {
namespace {

TEST(configuration, describes_the_main_window_on_the_own_origin) {
    std::string error;
    const std::optional<shell_config> config = build_configuration("1.0.0", false, error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->window.label, "main");
    EXPECT_EQ(config->window.title, "Zelvora Касса");
    EXPECT_EQ(config->window.width, 1440.0);
    EXPECT_EQ(config->window.height, 900.0);
    EXPECT_EQ(config->window.icon.size(), 32U * 32U * 4U);
    EXPECT_EQ(config->scheme, "zelvora");
    EXPECT_EQ(config->origin, "zelvora://localhost");
    EXPECT_FALSE(config->automation);
    if constexpr (build_settings::dev_server) {
        EXPECT_EQ(config->window.url, "http://localhost:1420");
    } else {
        EXPECT_EQ(config->window.url, "zelvora://localhost/index.html");
        // Outside development builds the window trusts its own origin and nothing else.
        EXPECT_EQ(config->trusted_origins, std::vector<std::string>{"zelvora://localhost"});
    }
}

TEST(configuration, refuses_a_version_that_is_not_semantic) {
    for (const char* version : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.0-beta", "v1.0.0", "1..0"}) {
        std::string error;
        EXPECT_FALSE(build_configuration(version, false, error)) << version;
        EXPECT_EQ(error, "invalid version \"" + std::string(version) + "\"");
    }
}

}  // namespace
}  // namespace kassa
