/*
 * Turns a request path into a table key and answers with the decompressed entry stored under it.
 * The path is cut at the query or fragment, percent-decoded, then normalised, and the resulting
 * key is tried in several spellings against the table. The first entry found is expanded in memory
 * and returned with its content type. Nothing is cached, so each request decompresses its entry
 * again.
 */
#include "assets/asset_server.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/hex.hpp"

namespace kassa {

namespace {

// Larger than any interface file; a stored stream that expands beyond it is refused.
constexpr std::size_t max_served_bytes = std::size_t{64} << 20U;

// Decodes %XX escapes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes "A", while a trailing "%4" is copied
        // as it is. Output is not decoded again, so "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>((hi << 4) | lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// "/a/./b/../c" -> "/a/c"; ".." never climbs above the root; empty segments are dropped.
std::string normalise(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // The bound includes path.size(), where the last segment is empty and gets dropped; start then
    // passes the end and the loop stops.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const auto segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto segment : segments) {
        out += '/';
        out += segment;
    }
    return out;
}

struct decoder_deleter {
    void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

// Expands one stored stream chunk by chunk; nullopt when it is damaged, cut short, too large or
// followed by extra bytes. Empty input counts as cut short.
std::optional<std::string> decompress(std::span<const unsigned char> stored) {
    const std::unique_ptr<BrotliDecoderState, decoder_deleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) {
        return std::nullopt;
    }
    std::string out;
    std::array<std::uint8_t, 16384> chunk{};
    std::size_t available_in = stored.size();
    const std::uint8_t* next_in = stored.data();
    for (;;) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        const std::size_t produced = chunk.size() - available_out;
        // Checked before appending, so `out` never grows past the limit.
        if (out.size() + produced > max_served_bytes) {
            return std::nullopt;
        }
        out.append(reinterpret_cast<const char*>(chunk.data()), produced);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Trailing bytes after the end of the stream mean the entry is not what was stored.
            if (available_in != 0) {
                return std::nullopt;
            }
            return out;
        }
        // Only a full chunk continues the loop. All input was handed over at the start, so a
        // request for more input means the stream is truncated.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            return std::nullopt;  // error, or the stream ends early
        }
    }
}

// The pointer refers into the table's own storage, so it is valid only as long as that storage.
const embedded_asset* find(std::span<const embedded_asset> table, std::string_view path) {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const embedded_asset& a) { return a.path == path; });
    return it == table.end() ? nullptr : &*it;
}

}  // namespace

std::optional<served_asset> resolve_asset(std::string_view request_path,
                                          std::span<const embedded_asset> table) {
    // Cut before decoding, so an escaped "%3F" stays part of the path as a literal "?".
    auto path = request_path.substr(0, request_path.find_first_of("?#"));
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    // Decoding comes first so that escaped dots and slashes are normalised too: "/a/%2e%2e/b"
    // becomes "/b".
    std::string key = normalise(percent_decode(path));
    if (key.empty()) {
        key = "/index.html";
    }
    // For "/about" these are "/about", "/about.html", "/about/index.html" and "/index.html".
    const std::array candidates{key, key + ".html", key + "/index.html",
                                std::string("/index.html")};
    for (const auto& candidate : candidates) {
        const embedded_asset* asset = find(table, candidate);
        if (asset == nullptr) {
            continue;
        }
        auto body = decompress(asset->brotli);
        // An entry that does not decompress ends the search; later candidates are not tried.
        if (!body) {
            return std::nullopt;
        }
        const auto type =
            asset->content_type.empty() ? content_type_for(asset->path) : asset->content_type;
        return served_asset{std::string(asset->path), std::string(type), std::move(*body)};
    }
    return std::nullopt;
}

}  // namespace kassa
