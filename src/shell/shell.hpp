#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/outcome.hpp"
#include "core/ui_thread.hpp"
#include "facilities/facility.hpp"
#include "facilities/log/log_writer.hpp"
#include "shell/single_instance.hpp"

// The window shell seam. Everything here is platform-neutral; a backend (shell_gtk.cpp for
// WebKitGTK) opens the window, serves the assets, carries invocations to the bridge and runs the
// event loop.
namespace kassa {

// One file served to the web view on the program's own origin.
struct served_file {
    std::string bytes;
    std::string content_type;
};

// Answers a request path on the program's origin (query and fragment already removed);
// nullopt when there is nothing to serve.
using asset_resolver_fn = std::function<std::optional<served_file>(std::string_view request_path)>;

struct window_config {
    std::string label;
    std::string title;
    double width = 0;  // inner size in logical pixels
    double height = 0;
    std::string url;                      // what the window loads first
    std::span<const unsigned char> icon;  // 32x32 RGBA, or empty for no icon
};

struct shell_config {
    std::string product_name;
    std::string package_name;
    std::string version;
    std::string scheme;  // the custom scheme of the program's own origin ("zelvora")
    std::string origin;  // the program's own origin ("zelvora://localhost")
    window_config window;
    // Origins whose top-level pages may use the bridge and be navigated to: the own origin and,
    // in development builds only, the development server.
    std::vector<std::string> trusted_origins;
    asset_resolver_fn assets;
    bool automation = false;  // let WebDriver drive the window (end-to-end builds only)
    // The diagnostics log: the backend writes start-up and web-process restarts to it.
    std::shared_ptr<log_writer> log;
};

using facility_factory = std::function<std::unique_ptr<facility>(const app_handle&, ui_thread&)>;
// Runs a host command; std::nullopt when no command has the name. What the commands work on
// (the database state) is handed to the function where the program is assembled.
using command_dispatcher_fn = std::function<std::optional<outcome>(
    std::string_view name, const json& args, const app_handle&)>;

// The same for the commands that read their arguments from their JSON text: which they are, and
// how to run one.
using command_reads_text_fn = std::function<bool(std::string_view name)>;
using command_text_dispatcher_fn = std::function<std::optional<outcome>(
    std::string_view name, std::string_view args_text, const app_handle&)>;

class application;

// Assembles the application: facilities in registration order, one command dispatcher and the
// access policy.
class app_builder {
  public:
    explicit app_builder(std::unique_ptr<app_handle> handle) : handle_(std::move(handle)) {}

    app_builder& facility(facility_factory factory) {
        factories_.push_back(std::move(factory));
        return *this;
    }
    app_builder& dispatcher(command_dispatcher_fn fn) {
        dispatcher_ = std::move(fn);
        return *this;
    }
    app_builder& text_dispatcher(command_reads_text_fn reads_text, command_text_dispatcher_fn fn) {
        reads_text_ = std::move(reads_text);
        text_dispatcher_ = std::move(fn);
        return *this;
    }
    app_builder& access_check(access_check_fn fn) {
        access_check_ = std::move(fn);
        return *this;
    }

    [[nodiscard]] std::unique_ptr<application> build(shell_config config) &&;

  private:
    std::unique_ptr<app_handle> handle_;
    std::vector<facility_factory> factories_;
    command_dispatcher_fn dispatcher_;
    command_reads_text_fn reads_text_;
    command_text_dispatcher_fn text_dispatcher_;
    access_check_fn access_check_;
};

// The built application. The backend calls start() once its UI thread exists, routes every
// invocation through invoke(), and calls stop() when the event loop has ended.
class application {
  public:
    application(application&&) = delete;
    application& operator=(application&&) = delete;
    application(const application&) = delete;
    application& operator=(const application&) = delete;
    ~application();

    [[nodiscard]] const shell_config& config() const noexcept { return config_; }
    [[nodiscard]] const app_handle& handle() const noexcept { return *handle_; }

    // Creates the facilities in registration order. Throws what a facility's constructor throws.
    void start(ui_thread& ui);
    // Routes one invocation from the page of window `window_label` on `origin`.
    void invoke(std::string_view name, const json& args, const call_context& ctx,
                reply_fn reply) const noexcept;
    // The same for an invocation whose arguments were kept as text (see parse_invocation).
    void invoke(const invocation& call, const call_context& ctx, reply_fn reply) const noexcept;
    // True when the command `name` reads its arguments from text.
    [[nodiscard]] bool reads_text(std::string_view name) const;
    // Shuts every facility down, in registration order. Safe to call more than once.
    void stop() noexcept;

  private:
    friend class app_builder;
    application() = default;

    shell_config config_;
    std::unique_ptr<app_handle> handle_;
    std::vector<facility_factory> factories_;
    command_dispatcher_fn dispatcher_;
    command_reads_text_fn reads_text_;
    command_text_dispatcher_fn text_dispatcher_;
    access_check_fn access_check_;
    std::vector<std::unique_ptr<facility>> facilities_;
    std::unique_ptr<bridge> bridge_;
    bool stopped_ = false;
};

// Why run_application ended without running the window.
struct run_stop {
    std::string text;
    // Another running copy holds the data folder; it was asked to bring its window to the front.
    bool another_copy = false;
};

// Implemented by the platform backend: takes the data folder for this copy (single_instance),
// opens the main window, runs the event loop until the application exits and shuts the
// facilities down. Returns why it stopped early when the shell fails or another copy runs.
std::optional<run_stop> run_application(application& app);

// True when `url` is on `origin` ("scheme://host[:port]"): the same origin followed by the end
// of the URL, "/", "?" or "#".
bool url_has_origin(std::string_view url, std::string_view origin) noexcept;

}  // namespace kassa
