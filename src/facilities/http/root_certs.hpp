#pragma once

#include <string_view>

namespace kassa {

// The public root certification authorities built into the program (PEM), taken from the build
// machine's CA bundle at build time, plus the build's extra root when one was configured. The
// HTTP facility verifies servers against these only, never against the system store.
std::string_view builtin_root_certificates() noexcept;

}  // namespace kassa
