#pragma once

#include <string>
#include <system_error>

namespace kassa {

// The operating system's message for an error, followed by its code:
// "Permission denied (os error 13)".
[[nodiscard]] std::string os_error_text(const std::error_code& ec);

}  // namespace kassa
