// The asset path resolver over a table laid out like the interface's build output.
//
// Properties: every request path is answered (the table holds the fallback document); the answer
// is always an entry of the table, with that entry's exact bytes and its content type; a request
// naming an entry exactly (query and fragment aside) gets that entry.

#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_server.hpp"
#include "fuzz_check.hpp"

namespace {

struct fixture {
    std::map<std::string, std::string> files;  // path -> original bytes
    std::vector<std::vector<unsigned char>> compressed;
    std::vector<kassa::embedded_asset> table;
};

std::vector<unsigned char> compress(const std::string& bytes) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t size = out.size();
    const bool ok =
        BROTLI_FALSE != BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                              BROTLI_MODE_GENERIC, bytes.size(),
                                              reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              &size, out.data());
    kassa::fuzz::check(ok, "fixture compresses");
    out.resize(size);
    return out;
}

const fixture& the_fixture() {
    static const fixture f = [] {
        fixture x;
        x.files = {
            {"/about.html", "<p>about</p>"},
            {"/assets/index-4f2a.css", "body{margin:0}"},
            {"/assets/index-4f2a.js", "console.log(1)"},
            {"/docs/index.html", "<p>docs</p>"},
            {"/fonts/a b.woff2", std::string("wOF2\0\1", 6)},
            {"/icon.svg", "<svg/>"},
            {"/index.html", "<!doctype html><div id=app></div>"},
            {"/manifest.json", "{}"},
        };
        x.compressed.reserve(x.files.size());
        for (const auto& [path, bytes] : x.files) {
            x.compressed.push_back(compress(bytes));
            x.table.push_back({path, x.compressed.back(), {}});
        }
        return x;
    }();
    return f;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry point libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fixture& f = the_fixture();
    const std::string_view request(reinterpret_cast<const char*>(data), size);

    const auto served = kassa::resolve_asset(request, f.table);
    kassa::fuzz::check(served.has_value(), "every path is answered");
    const auto entry = f.files.find(served->path);
    kassa::fuzz::check(entry != f.files.end(), "answer is a table entry");
    kassa::fuzz::check(served->body == entry->second, "answer holds the entry's bytes");
    kassa::fuzz::check(served->content_type == kassa::content_type_for(served->path),
                       "answer has the entry's content type");

    const auto path = request.substr(0, request.find_first_of("?#"));
    if (f.files.contains(std::string(path))) {
        kassa::fuzz::check(served->path == path, "an exact entry path gets that entry");
    }
    return 0;
}
