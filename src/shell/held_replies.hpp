#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kassa {

// Long bridge replies, held for the page to read once from the program's own origin. A reply
// that long costs far more to send through the message channel as a string (built, copied and
// converted on its way) than to serve as bytes; the page is told a one-time random name instead
// and reads the reply under `path_prefix` + name. The reply is served as a raw deflate stream
// (the page decompresses it): the engine hands a served body over in small pieces, each a step of
// its own, and a catalogue's text shrinks about tenfold. Used on the UI thread only: the bridge
// answers there and the scheme's requests are served there.
class held_replies {
  public:
    using clock = std::chrono::steady_clock;

    // Replies shorter than this go through the message channel as they are.
    static constexpr std::size_t min_bytes = 64 * 1024;
    // A reply that nobody reads within this time is dropped.
    static constexpr std::chrono::seconds lifetime{60};
    // Where the page reads them, on the program's own origin.
    static constexpr std::string_view path_prefix = "/.reply/";
    // What the message channel carries instead of the reply: this prefix and the name.
    static constexpr std::string_view marker = "held-reply:";

    // Keeps `text` and returns the name to read it under (32 hex digits from the system's random
    // source). Replies held past their lifetime are dropped first. Throws std::runtime_error,
    // with `text` left as it was, when the system gives no random bytes.
    std::string hold(std::string&& text, clock::time_point now = clock::now());

    // The compressed text held under `path` (`path_prefix` + name), handed out once; none for a
    // path that is not a held reply, was read already or has expired.
    std::optional<std::string> take(std::string_view path, clock::time_point now = clock::now());

    // Drops every held reply (the page that would read them is gone).
    void clear() noexcept { held_.clear(); }

    [[nodiscard]] std::size_t size() const noexcept { return held_.size(); }

    // The raw deflate stream of `text` (no zlib or gzip header), made for speed rather than size.
    static std::string compress(std::string_view text);

  private:
    struct entry {
        std::string body;  // compressed
        clock::time_point expires;
    };
    void drop_expired(clock::time_point now);

    std::map<std::string, entry, std::less<>> held_;
};

}  // namespace kassa
