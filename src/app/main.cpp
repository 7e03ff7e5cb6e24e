// The program entry: assembles the window shell with its facilities, the managed state and the
// command dispatcher, and runs it until the main window closes.

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/identity.hpp"
#include "app/window_icon.hpp"
#include "assets/asset_server.hpp"
#include "bridge/dispatcher.hpp"
#include "build_settings.hpp"
#include "db/db_state.hpp"
#include "facilities/http/http_facility.hpp"
#include "facilities/protect/protect_facility.hpp"
#include "facilities/store/store_facility.hpp"
#include "policy/access_policy.hpp"
#include "shell/shell.hpp"

namespace {

using namespace kassa;

// The configuration compiled into the program. Fails when the identity's version is not a
// semantic version.
std::optional<shell_config> build_configuration(bool automation, std::string& error) {
    identity::semantic_version version;
    if (!identity::parse_version(identity::version, version)) {
        error = "invalid version \"" + std::string(identity::version) + "\"";
        return std::nullopt;
    }

    shell_config config;
    config.product_name = identity::product_name;
    config.package_name = identity::package_name;
    config.version = identity::version;
    config.scheme = identity::app_scheme;
    config.origin = identity::app_origin;
    config.trusted_origins = {std::string(identity::app_origin)};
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
    config.assets = [](std::string_view path) -> std::optional<served_file> {
        std::optional<served_asset> found = resolve_asset(path);
        if (!found) {
            return std::nullopt;
        }
        return served_file{std::move(found->body), std::move(found->content_type)};
    };
    config.automation = automation;
    return config;
}

// Only the end-to-end build reads a command line, and only this one flag.
bool automation_requested([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    if constexpr (build_settings::automation) {
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--automation") == 0) {  // NOLINT: argv is a C array
                return true;
            }
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if constexpr (!build_settings::automation) {
        // The web view would otherwise open a remote inspector to whoever sets these.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    const bool automation = automation_requested(argc, argv);

    const std::string own_origin(identity::app_origin);
    auto policy = std::make_shared<access_policy>();

    app_builder builder(std::make_unique<platform_app_handle>(std::string(identity::identifier)));
    builder
        .facility([](const app_handle& handle, ui_thread& ui) {
            return std::make_unique<store_facility>(handle, ui);
        })
        .facility([own_origin](const app_handle& handle, ui_thread& ui) {
            return std::make_unique<http_facility>(handle, ui, own_origin);
        })
        .facility([](const app_handle& /*handle*/, ui_thread& ui) {
            return std::make_unique<protect_facility>(ui);
        })
        .manage<db_state>()
        .dispatcher([](std::string_view name, const json& args, const app_handle& handle,
                       managed_state& state) {
            return dispatch_command(name, args, handle, state.get<db_state>());
        })
        .access_check([policy](std::string_view operation, std::string_view window_label,
                               std::string_view origin) {
            return policy->check(operation, window_label, origin);
        });

    std::string error;
    std::optional<shell_config> config = build_configuration(automation, error);
    if (!config) {
        std::fprintf(stderr, "error while building the generated configuration: %s\n",
                     error.c_str());
        return 101;
    }

    std::unique_ptr<application> app = std::move(builder).build(std::move(*config));
    if (std::optional<std::string> failure = run_application(*app)) {
        // A fatal stop, without a core dump: the status is that of the configuration failure.
        std::fprintf(stderr, "error while running the application: %s\n", failure->c_str());
        return 101;
    }
    return 0;
}
