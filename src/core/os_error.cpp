#include "core/os_error.hpp"

#include <array>
#include <cstring>

namespace kassa {

std::string os_error_text(const std::error_code& ec) {
    std::array<char, 256> buf{};
    // GNU strerror_r returns the message (which may or may not live in buf).
    const char* msg = ::strerror_r(ec.value(), buf.data(), buf.size());
    return std::string(msg) + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace kassa
