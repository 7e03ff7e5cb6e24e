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
// and reads the reply under `path_prefix` + name. A very long reply (a whole catalogue) is served
// as a raw deflate stream, which the page decompresses: the engine hands a served body over in
// small pieces, each a step of its own, and a catalogue's text shrinks about tenfold. Shorter ones
// (a response body's pieces, read every few seconds) are served as they are: this engine's
// decompression stream never frees its inflate state, about 60 KiB each, so a stream per reply
// grew the web process by megabytes a minute. Used on the UI thread only: the bridge answers
// there and the scheme's requests are served there.
class held_replies {
  public:
    using clock = std::chrono::steady_clock;

    // Replies shorter than this go through the message channel as they are.
    static constexpr std::size_t min_bytes = 64 * 1024;
    // Held replies this long or longer are served deflated; shorter ones as they are.
    static constexpr std::size_t deflate_min_bytes = 1024 * 1024;
    // A reply that nobody reads within this time is dropped.
    static constexpr std::chrono::seconds lifetime{60};
    // Where the page reads them, on the program's own origin.
    static constexpr std::string_view path_prefix = "/.reply/";
    // What the message channel carries instead of the reply: the marker and the name; a deflated
    // reply has its own.
    static constexpr std::string_view marker = "held-reply:";
    static constexpr std::string_view deflated_marker = "held-deflated:";

    struct ticket {
        std::string name;
        bool deflated = false;
        // What the message channel carries: the marker and the name.
        [[nodiscard]] std::string message() const {
            return std::string(deflated ? deflated_marker : marker) + name;
        }
    };

    // Keeps `text` (deflated from `deflate_min_bytes` on) and returns the name to read it under
    // (32 hex digits from the system's random source). Replies held past their lifetime are
    // dropped first. Throws std::runtime_error, with `text` left as it was, when the system gives
    // no random bytes.
    ticket hold(std::string&& text, clock::time_point now = clock::now());

    // The body held under `path` (`path_prefix` + name), handed out once: the text, deflated when
    // its ticket says so; none for a path that is not a held reply, was read already or has
    // expired.
    std::optional<std::string> take(std::string_view path, clock::time_point now = clock::now());

    // Drops every held reply (the page that would read them is gone).
    void clear() noexcept { held_.clear(); }

    [[nodiscard]] std::size_t size() const noexcept { return held_.size(); }

    // The raw deflate stream of `text` (no zlib or gzip header), made for speed rather than size.
    static std::string compress(std::string_view text);

  private:
    struct entry {
        std::string body;  // deflated from deflate_min_bytes on
        clock::time_point expires;
    };
    void drop_expired(clock::time_point now);

    std::map<std::string, entry, std::less<>> held_;
};

}  // namespace kassa
