/*
 * Stores bodies under rising numbers and hands each out once; expiry has no timer and runs only
 * inside keep and take.
 */
#include "core/kept_bodies.hpp"

#include <utility>

namespace kassa {

void kept_bodies::drop_expired(clock::time_point now) {
    // A body aged exactly the lifetime is still kept.
    std::erase_if(kept_, [now](const auto& entry) { return now - entry.second.at > lifetime; });
}

std::uint64_t kept_bodies::keep(std::string&& body, clock::time_point now) {
    drop_expired(now);
    // Evicts before inserting, so the map never exceeds the limit.
    while (kept_.size() >= max_kept) {
        kept_.erase(kept_.begin());  // the oldest: numbers only grow
    }
    const std::uint64_t id = next_++;
    kept_.emplace(id, kept{std::move(body), now});
    return id;
}

std::optional<std::string> kept_bodies::take(std::uint64_t id, clock::time_point now) {
    drop_expired(now);
    auto it = kept_.find(id);
    if (it == kept_.end()) {
        return std::nullopt;
    }
    std::string body = std::move(it->second.body);
    kept_.erase(it);
    return body;
}

}  // namespace kassa
