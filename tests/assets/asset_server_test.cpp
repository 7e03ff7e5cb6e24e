/*
 * Checks how request paths are mapped to embedded, brotli-compressed files and how content types
 * are chosen. The fixture compresses a small site into a table, and the tests pass that table, or
 * a small one of their own, to resolve_asset and compare path, body and type with the plain
 * originals. Further tests cover a large body, a table with no document to fall back on, and
 * stored bytes that cannot be decoded. The last test checks content_type_for alone.
 */
#include "assets/asset_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kassa {
namespace {

// Compresses text the way the table expects it. The size variable goes in as the buffer's capacity
// and comes back as the number of bytes written, so the final resize cuts off the unused tail.
std::vector<unsigned char> brotli(std::string_view text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_EQ(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                    &size, out.data()),
              BROTLI_TRUE);
    out.resize(size);
    return out;
}

// A small site: the document, two assets, a page with its own document, a folder with an index.
class AssetServerTest : public ::testing::Test {
  protected:
    // One source file of the site: the plain text is kept beside its compressed form so that a
    // served body can be compared with it.
    struct file {
        std::string path;
        std::string text;
        std::vector<unsigned char> stored;
    };

    void SetUp() override {
        files_ = {
            {"/index.html", "<!doctype html><title>index</title>", {}},
            {"/assets/app-1a2b.js", "console.log('app');", {}},
            {"/assets/app-1a2b.css", "body{margin:0}", {}},
            {"/assets/a b.txt", "spaced", {}},
            {"/about.html", "<p>about</p>", {}},
            {"/docs/index.html", "<p>docs</p>", {}},
        };
        for (auto& f : files_) {
            f.stored = brotli(f.text);
        }
        // A second loop, run once files_ no longer changes, so the rows stay right whether they
        // copy the path and bytes or only refer to them.
        for (const auto& f : files_) {
            table_.push_back({f.path, f.stored, content_type_for(f.path)});
        }
    }

    std::vector<file> files_;
    std::vector<embedded_asset> table_;
};

TEST_F(AssetServerTest, ResolvesRequestPaths) {
    struct request_case {
        const char* request;
        const char* served;
    };
    // Each request is paired with the table path that must answer it. Query and fragment are cut
    // before the lookup, so "/?x=1" is "/". Escapes are decoded before the path is split, so "%2F"
    // acts as a slash and "%2e%2e" as a dot segment. In "/assets/a%2" the escape lacks a digit,
    // the literal name matches no file, and the document answers. Surplus ".." segments stop at
    // the root, so "/../../etc/passwd" ends in the same fallback.
    const std::vector<request_case> cases = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index.html?lang=ru#top", "/index.html"},
        {"/?x=1", "/index.html"},
        {"/#/sales", "/index.html"},
        {"/assets/app-1a2b.js", "/assets/app-1a2b.js"},
        {"/assets/app-1a2b.js?v=2", "/assets/app-1a2b.js"},
        {"/assets/app-1a2b.css#x", "/assets/app-1a2b.css"},
        {"/assets/app-1a2b.js/", "/assets/app-1a2b.js"},   // one trailing slash dropped
        {"/assets/%61pp-1a2b.js", "/assets/app-1a2b.js"},  // escapes decoded
        {"/assets/a%20b.txt", "/assets/a b.txt"},
        {"/assets%2Fapp-1a2b.css", "/assets/app-1a2b.css"},
        {"/assets/a%2", "/index.html"},  // a broken escape stays literal
        // fallbacks: .html, /index.html, then the document
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/sales", "/index.html"},
        {"/assets/missing.js", "/index.html"},
        {"/index", "/index.html"},
        // dot segments never leave the root
        {"/assets/./app-1a2b.css", "/assets/app-1a2b.css"},
        {"/docs/../assets/app-1a2b.css", "/assets/app-1a2b.css"},
        {"/../../assets/app-1a2b.css", "/assets/app-1a2b.css"},
        {"/%2e%2e/%2E%2E/assets/app-1a2b.js", "/assets/app-1a2b.js"},
        {"/../../etc/passwd", "/index.html"},
        {"//assets//app-1a2b.js", "/assets/app-1a2b.js"},
        {"/index.html%00.js", "/index.html"},
    };
    for (const auto& c : cases) {
        const auto served = resolve_asset(c.request, table_);
        // Stops the test here, because the lines below dereference the result.
        ASSERT_TRUE(served.has_value()) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
        // Finds the source entry of the expected path; the body must equal its uncompressed text.
        for (const auto& f : files_) {
            if (f.path == c.served) {
                EXPECT_EQ(served->body, f.text) << c.request;
                EXPECT_EQ(served->content_type, content_type_for(f.path)) << c.request;
            }
        }
    }
}

// The literal types matter: the fixture fills its table through content_type_for, so comparing
// with that function alone would not notice a wrong type.
TEST_F(AssetServerTest, ServesTheTypesOfTheInterfaceFiles) {
    EXPECT_EQ(resolve_asset("/", table_)->content_type, "text/html");
    EXPECT_EQ(resolve_asset("/assets/app-1a2b.js", table_)->content_type, "text/javascript");
    EXPECT_EQ(resolve_asset("/assets/app-1a2b.css", table_)->content_type, "text/css");
}

TEST_F(AssetServerTest, LargeFilesSurviveTheRoundTrip) {
    std::string big;
    // Builds at least 300000 bytes of varied lines: i = 0, 1, 2 give 0, 7919 and 5831 (15838 -
    // 10007). The numbers repeat only after 10007 lines, so the text is not one short pattern.
    for (int i = 0; big.size() < 300000; ++i) {
        big += "line " + std::to_string(i * 7919 % 10007) + "\n";
    }
    const auto stored = brotli(big);
    const std::array<embedded_asset, 1> table{{{"/index.html", stored, "text/html"}}};
    const auto served = resolve_asset("/", table);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->body, big);
}

TEST_F(AssetServerTest, NothingToServeGivesNullopt) {
    // Row 1 is the script, so this table has no "/index.html". An unknown path then has no last
    // fallback and gives no value, while the script itself is still found.
    const std::array<embedded_asset, 1> no_document{table_[1]};
    EXPECT_FALSE(resolve_asset("/sales", no_document).has_value());
    EXPECT_TRUE(resolve_asset("/assets/app-1a2b.js", no_document).has_value());
    EXPECT_FALSE(resolve_asset("/", std::span<const embedded_asset>{}).has_value());
}

// The path "/" is found in each table here, so an empty result can only come from decoding. A
// stream cut by three bytes, one with an extra byte after its end, and plain garbage must each
// give nothing rather than a partial body.
TEST_F(AssetServerTest, DamagedStoredBytesAreNotServed) {
    const auto& good = files_[0].stored;
    const std::vector<unsigned char> truncated(good.begin(), good.end() - 3);
    std::vector<unsigned char> trailing(good.begin(), good.end());
    trailing.push_back(0x00);
    const std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
    const std::vector<const std::vector<unsigned char>*> damaged = {&truncated, &trailing,
                                                                    &garbage};
    for (const auto* stored : damaged) {
        const std::array<embedded_asset, 1> table{{{"/index.html", *stored, "text/html"}}};
        EXPECT_FALSE(resolve_asset("/", table).has_value());
    }
}

TEST(ContentTypeTest, FollowsTheExtension) {
    struct type_case {
        const char* path;
        const char* type;
    };
    // Letter case is ignored, and only the last dot of the last path segment counts:
    // "/dir.js/file" has no extension, and "/archive.tar.gz" is judged by "gz". An absent, empty
    // or unlisted extension gives the general binary type.
    const std::vector<type_case> cases = {
        {"/index.html", "text/html"},
        {"/INDEX.HTML", "text/html"},
        {"/assets/index-C2CfMKA_.js", "text/javascript"},
        {"/assets/index-Cxnpq3it.css", "text/css"},
        {"/manifest.json", "application/json"},
        {"/logo.svg", "image/svg+xml"},
        {"/logo.png", "image/png"},
        {"/favicon.ico", "image/x-icon"},
        {"/font.woff2", "font/woff2"},
        {"/README", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        {"/file.", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
    }
}

}  // namespace
}  // namespace kassa
