#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/window_icon.hpp"
#include "asset_sizes.hpp"
#include "assets/asset_server.hpp"

namespace kassa {
namespace {

// The generated table: every entry decompresses to itself, and the document's own references
// (script, style sheet) are keys of the table, not fallbacks to the document.
TEST(EmbeddedAssetsTest, TableIsConsistentWithItsSizes) {
    const auto table = embedded_assets();
    EXPECT_EQ(table.size(), assets::file_count);
    std::size_t stored = 0;
    std::size_t served = 0;
    for (const auto& asset : table) {
        stored += asset.brotli.size();
        const auto answer = resolve_asset(asset.path);
        ASSERT_TRUE(answer.has_value()) << asset.path;
        EXPECT_EQ(answer->path, asset.path);
        EXPECT_EQ(answer->content_type, content_type_for(asset.path));
        served += answer->body.size();
    }
    EXPECT_EQ(stored, assets::total_brotli_bytes);
    EXPECT_EQ(served, assets::total_served_bytes);
}

TEST(EmbeddedAssetsTest, DocumentReferencesResolveToTableEntries) {
    if (embedded_assets().empty()) {
        GTEST_SKIP() << "this build embeds no interface files";
    }
    const auto document = resolve_asset("/");
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->path, "/index.html");
    EXPECT_EQ(document->content_type, "text/html");
    EXPECT_EQ(resolve_asset("/sales")->path, "/index.html");

    const std::regex reference(R"re((?:src|href)="(/[^"]*)")re");
    int references = 0;
    for (std::sregex_iterator it(document->body.begin(), document->body.end(), reference), end;
         it != end; ++it) {
        const std::string target = (*it)[1].str();
        const auto answer = resolve_asset(target);
        ASSERT_TRUE(answer.has_value()) << target;
        EXPECT_EQ(answer->path, target.substr(0, target.find_first_of("?#")));
        ++references;
    }
    EXPECT_GT(references, 0) << "the document refers to no script or style sheet";
}

// The window icon is raw RGBA, rows top to bottom: a transparent rounded corner, then the
// blue face (#2f7cff) at the top centre.
TEST(WindowIconTest, IsThirtyTwoSquareRgba) {
    const auto icon = window_icon_rgba();
    ASSERT_EQ(icon.size(), 32U * 32U * 4U);
    const auto pixel = [&](int x, int y) {
        return icon.subspan((static_cast<std::size_t>(y) * 32 + static_cast<std::size_t>(x)) * 4,
                            4);
    };
    EXPECT_LT(pixel(0, 0)[3], 64);
    const auto face = pixel(16, 3);
    EXPECT_EQ(face[0], 0x2f);
    EXPECT_EQ(face[1], 0x7c);
    EXPECT_EQ(face[2], 0xff);
    EXPECT_EQ(face[3], 0xff);
}

}  // namespace
}  // namespace kassa
