#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kassa {

// Answer bodies the page had the host keep instead of reading them itself (the HTTP facility's
// fetch_keep_body), each taken once by a command. A catalogue of 10,000 products is 3.7 MB of
// text: read in the page, it crossed the bridge in pieces, was decoded and parsed there, and was
// sent back whole to be cached. Used on the UI thread only.
class kept_bodies {
  public:
    using clock = std::chrono::steady_clock;

    // At most this many are kept: keeping one more drops the oldest. A body is taken a moment
    // after it is kept; one is left only by a sync run abandoned in between, and each can be as
    // long as the HTTP facility's cap (32 MiB).
    static constexpr std::size_t max_kept = 2;
    // A body nobody takes within this time is dropped.
    static constexpr std::chrono::seconds lifetime{60};

    // Keeps `body` and returns the number to take it by (never 0, never given twice).
    std::uint64_t keep(std::string&& body, clock::time_point now = clock::now());
    // The body kept under `id`, handed out once; none when unknown, taken or expired.
    std::optional<std::string> take(std::uint64_t id, clock::time_point now = clock::now());

  private:
    struct kept {
        std::string body;
        clock::time_point at;
    };
    void drop_expired(clock::time_point now);

    std::map<std::uint64_t, kept> kept_;
    std::uint64_t next_ = 1;
};

}  // namespace kassa
