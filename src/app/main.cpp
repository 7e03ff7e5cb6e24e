// The program entry: assembles the window shell with its facilities, the database state and the
// command dispatcher, and runs it until the main window closes.

#include <glib.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/configuration.hpp"
#include "assets/asset_server.hpp"
#include "commands/commands.hpp"
#include "core/build_settings.hpp"
#include "core/identity.hpp"
#include "db/db_state.hpp"
#include "db/receipts.hpp"
#include "facilities/http/http_facility.hpp"
#include "facilities/log/log_facility.hpp"
#include "facilities/log/log_writer.hpp"
#include "facilities/print/print_facility.hpp"
#include "facilities/protect/protect_facility.hpp"
#include "facilities/store/store_facility.hpp"
#include "policy/access_policy.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace {

using namespace kassa;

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

// What the program owns beside the application, and outlives it: the diagnostics log (its
// worker is joined when the last holder lets it go), the database state that the commands use and
// the printing facility reads through its loader, and what the commands keep between calls, among
// it the answer bodies the HTTP facility keeps for them.
struct program_parts {
    std::shared_ptr<log_writer> log;
    db_state db;
    command_memory memory;
};

void add_facilities(app_builder& builder, program_parts& parts, const std::string& own_origin) {
    const std::shared_ptr<log_writer>& log = parts.log;
    builder
        .facility([log](const app_handle& handle, ui_thread& ui) {
            store_facility::options opts;
            if (log) {
                opts.report_error = [log](const std::string& text) {
                    log->write(log_level::error, text);
                };
            }
            return std::make_unique<store_facility>(handle, ui, std::move(opts));
        })
        .facility([own_origin, &parts](const app_handle& handle, ui_thread& ui) {
            http_facility::options opts;
            opts.keep_bodies_in = &parts.memory.bodies;
            return std::make_unique<http_facility>(handle, ui, own_origin, opts);
        })
        .facility([log](const app_handle& /*handle*/, ui_thread& ui) {
            protect_facility::options opts;
            if (log) {
                opts.report = [log](const std::string& text) { log->write(log_level::info, text); };
            }
            return std::make_unique<protect_facility>(ui, std::move(opts));
        })
        .facility([log](const app_handle& /*handle*/, ui_thread& /*ui*/) {
            return std::make_unique<log_facility>(log);
        })
        .facility([&parts](const app_handle& /*handle*/, ui_thread& ui) {
            print_facility::options opts;
            if (parts.log) {
                opts.report_failure = [log = parts.log](const std::string& text) {
                    log->write(log_level::warn, text);
                };
            }
            db_state& db = parts.db;
            auto load = [&db](const std::optional<std::string>& sale_uuid) {
                return load_receipt(db, sale_uuid);
            };
            return std::make_unique<print_facility>(ui, std::move(load), std::move(opts));
        });
}

// A command's failure goes to the log: database errors, whose texts name tables and columns,
// never the values.
std::optional<outcome> logged(const program_parts& parts, std::string_view name,
                              std::optional<outcome> result) {
    if (parts.log && result && !result->ok) {
        parts.log->write(log_level::error,
                         "command " + std::string(name) + " failed: " + result->error());
    }
    return result;
}

void add_commands(app_builder& builder, program_parts& parts) {
    builder
        .dispatcher([&parts](std::string_view name, const json& args, const app_handle& handle) {
            return logged(parts, name,
                          dispatch_command(name, args, handle, parts.db, &parts.memory));
        })
        .text_dispatcher(
            command_reads_text,
            [&parts](std::string_view name, std::string_view args_text, const app_handle& handle) {
                return logged(
                    parts, name,
                    dispatch_command(name, json_text{args_text}, handle, parts.db, &parts.memory));
            });
}

std::optional<served_file> served_asset_file(std::string_view path) {
    std::optional<served_asset> found = resolve_asset(path);
    if (!found) {
        return std::nullopt;
    }
    return served_file{std::move(found->body), std::move(found->content_type)};
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Blocks of a mebibyte and more (the catalogue's text, answer bodies, held replies) are
    // mapped on their own and go back to the system when freed. Left to itself, glibc raises
    // this threshold after the first such block is freed, and later ones then stay in the heap
    // of whichever thread allocated them.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
    if constexpr (!build_settings::automation) {
        // The web view would otherwise open a remote inspector to whoever sets these.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    const bool automation = automation_requested(argc, argv);

    auto policy = std::make_shared<access_policy>();
    program_parts parts;
    // The diagnostics log, kassa.log in the data folder.
    if (auto dir = platform_app_handle(std::string(identity::identifier)).app_data_dir()) {
        parts.log = std::make_shared<log_writer>(*dir / "kassa.log");
    }
    app_builder builder(std::make_unique<platform_app_handle>(std::string(identity::identifier)));
    add_facilities(builder, parts, std::string(identity::app_origin));
    add_commands(builder, parts);
    builder.access_check([policy](std::string_view operation, std::string_view window_label,
                                  std::string_view origin) {
        return policy->check(operation, window_label, origin);
    });

    std::string error;
    std::optional<shell_config> config = build_configuration(identity::version, automation, error);
    if (!config) {
        std::fprintf(stderr, "error while building the generated configuration: %s\n",
                     error.c_str());
        return 101;
    }
    config->assets = served_asset_file;
    config->log = parts.log;

    std::unique_ptr<application> app = std::move(builder).build(std::move(*config));
    if (std::optional<run_stop> stopped = run_application(*app)) {
        if (stopped->another_copy) {
            std::fprintf(stderr, "zelvora-kassa: %s\n", stopped->text.c_str());
            return another_copy_exit_status;
        }
        // A fatal stop, without a core dump: the status is that of the configuration failure.
        std::fprintf(stderr, "error while running the application: %s\n", stopped->text.c_str());
        return 101;
    }
    return 0;
}
