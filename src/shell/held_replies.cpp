#include "shell/held_replies.hpp"

#include <sys/random.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/hex.hpp"

namespace kassa {

namespace {

std::string random_name() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("no random bytes for a held reply");
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string name;
    name.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        name.push_back(hex_digit(b >> 4U));
        name.push_back(hex_digit(b));
    }
    return name;
}

}  // namespace

std::string held_replies::compress(std::string_view text) {
    // The bound holds any stream of the text (zlib's own header and trailer included), and the
    // stream takes about a tenth of it: the buffer is left unfilled, so that only the pages the
    // stream is written to are ever touched, and the held copy is just as long as the stream.
    const uLong bound = compressBound(static_cast<uLong>(text.size()));
    const auto buffer =
        std::make_unique_for_overwrite<char[]>(bound);  // NOLINT(*-avoid-c-arrays): left unfilled
    z_stream z{};
    // Level 1: a few milliseconds a megabyte, and still about a tenth of a catalogue's text.
    // Window bits -15: a raw stream, as the page's "deflate-raw" reads it.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("a held reply could not be compressed");
    }
    // zlib does not write through next_in.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));  // NOLINT
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(buffer.get());
    z.avail_out = static_cast<uInt>(bound);
    const int rc = deflate(&z, Z_FINISH);
    const uLong written = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("a held reply could not be compressed");
    }
    return {buffer.get(), written};
}

void held_replies::drop_expired(clock::time_point now) {
    std::erase_if(held_, [now](const auto& item) { return item.second.expires <= now; });
}

held_replies::ticket held_replies::hold(std::string&& text, clock::time_point now) {
    drop_expired(now);
    ticket held{random_name(), text.size() >= deflate_min_bytes};
    std::string body = held.deflated ? compress(text) : std::move(text);
    text.clear();
    held_.insert_or_assign(held.name, entry{std::move(body), now + lifetime});
    return held;
}

std::optional<std::string> held_replies::take(std::string_view path, clock::time_point now) {
    drop_expired(now);
    if (!path.starts_with(path_prefix)) {
        return std::nullopt;
    }
    const auto found = held_.find(path.substr(path_prefix.size()));
    if (found == held_.end()) {
        return std::nullopt;
    }
    std::string body = std::move(found->second.body);
    held_.erase(found);
    return body;
}

}  // namespace kassa
