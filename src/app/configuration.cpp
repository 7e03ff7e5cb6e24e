/*
 * Checks the version text first, then fills a shell_config from compiled-in constants, so a
 * malformed version is the one failure reported and it never comes with a half-filled
 * configuration.
 */
#include "app/configuration.hpp"

#include "app/window_icon.hpp"
#include "core/build_settings.hpp"
#include "core/identity.hpp"

namespace kassa {

std::optional<shell_config> build_configuration(std::string_view version, bool automation,
                                                std::string& error) {
    identity::semantic_version parsed;
    // Parsing serves only as the check: `parsed` is not read again, and the configuration takes
    // the version text as given.
    if (!identity::parse_version(version, parsed)) {
        error = "invalid version \"" + std::string(version) + "\"";
        return std::nullopt;
    }

    shell_config config;
    config.product_name = identity::product_name;
    config.package_name = identity::package_name;
    config.version = version;
    config.scheme = identity::app_scheme;
    config.origin = identity::app_origin;
    config.trusted_origins = {std::string(identity::app_origin)};
    // The dev server joins the app's own origin instead of replacing it; in either build the
    // window's start address is built from an entry of the trusted list.
    if constexpr (build_settings::dev_server) {
        config.trusted_origins.emplace_back(build_settings::dev_server_url);
        config.window.url = build_settings::dev_server_url;
    } else {
        config.window.url = std::string(identity::app_origin) + "/index.html";
    }
    config.window.label = identity::main_window_label;
    config.window.title = identity::product_name;
    config.window.width = 1440.0;
    config.window.height = 900.0;
    config.window.icon = window_icon_rgba();
    config.automation = automation;
    return config;
}

}  // namespace kassa
