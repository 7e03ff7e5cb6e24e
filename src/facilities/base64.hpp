#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kassa {

// Standard base64 with padding, as the page's atob/btoa read and write it.
std::string to_base64(std::span<const unsigned char> bytes);
std::string to_base64(std::string_view bytes);

// The decoded bytes, or nullopt when `text` is not base64. Characters in `ignore` (for example
// " \t\r\n") are skipped wherever they stand.
std::optional<std::string> from_base64(std::string_view text, const char* ignore = nullptr);

}  // namespace kassa
