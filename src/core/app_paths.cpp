/*
 * Finds the per-user folders from environment variables, trying the XDG variable first and HOME
 * second, then appends the identifier for the application's own folder.
 */
#include <cstdlib>

#include "core/app_handle.hpp"

namespace kassa {

namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    std::filesystem::path p(value);
    // A relative value counts as unset, so XDG_DATA_HOME=data falls through to HOME; otherwise the
    // folder would depend on the working directory.
    if (!p.is_absolute()) {
        return std::nullopt;
    }
    return p;
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* home_relative) {
    if (auto p = env_path(variable)) {
        return p;
    }
    // HOME passes the same test, so an empty or relative HOME yields nullopt.
    if (auto home = env_path("HOME")) {
        return *home / home_relative;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> xdg_data_home() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> xdg_config_home() {
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> platform_app_handle::app_data_dir() const {
    auto base = xdg_data_home();
    if (!base) {
        return std::nullopt;
    }
    return *base / identifier_;
}

std::optional<std::filesystem::path> platform_app_handle::app_local_data_dir() const {
    return app_data_dir();
}

}  // namespace kassa
