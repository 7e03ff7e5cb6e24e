#include "shell/held_replies.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <utility>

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
    constexpr std::string_view digits = "0123456789abcdef";
    std::string name;
    name.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        name.push_back(digits[b >> 4U]);
        name.push_back(digits[b & 0x0FU]);
    }
    return name;
}

}  // namespace

void held_replies::drop_expired(clock::time_point now) {
    std::erase_if(held_, [now](const auto& item) { return item.second.expires <= now; });
}

std::string held_replies::hold(std::string&& text, clock::time_point now) {
    drop_expired(now);
    std::string name = random_name();
    held_.insert_or_assign(name, entry{std::move(text), now + lifetime});
    return name;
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
    std::string text = std::move(found->second.text);
    held_.erase(found);
    return text;
}

}  // namespace kassa
