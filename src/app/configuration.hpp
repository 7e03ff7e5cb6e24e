#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace kassa {

// The shell configuration compiled into the program: identity, the main window and the origins
// it trusts. `version` is the identity's version, checked as a semantic version. The asset
// resolver is left for the caller to set (it lives with the embedded table).
// On failure returns nullopt and sets `error` to the reason.
std::optional<shell_config> build_configuration(std::string_view version, bool automation,
                                                std::string& error);

}  // namespace kassa
