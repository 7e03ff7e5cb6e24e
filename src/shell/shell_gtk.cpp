// The WebKitGTK 4.1 / GTK 3 backend of the window shell: one GtkWindow whose only child is a
// WebKitWebView, the custom scheme that serves the embedded interface, and the relay that carries
// invocations between the page and the bridge.
//
// How an invocation travels: the page (main script world) dispatches a cancelable CustomEvent
// "kassa:invoke" on its document whose detail is the JSON text {"id","name","args"}. The relay
// script, injected only into the top frame of pages on a trusted origin and living in an isolated
// script world, cancels the event (so the page knows it was taken), posts the text to the
// "kassa" message handler and, when the host answers, dispatches "kassa:reply" with the detail
// {"id", "reply": {"ok", "value"}}. A long success is read from the program's own origin first
// (see held_replies); meanwhile the relay dispatches "kassa:succeeded" with the detail {"id"}, so
// the page may go on before the value arrives. The message handler exists only in the isolated
// world, so neither the page's own scripts nor any frame can reach the host except through the
// relay.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/handle.hpp"
#include "core/version.hpp"
#include "shell/glib_ui_thread.hpp"
#include "shell/held_replies.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace kassa {

namespace {

constexpr const char* relay_world = "kassa-relay";
constexpr const char* handler_name = "kassa";

// Runs in the isolated world of the top frame. Only strings cross between the worlds.
constexpr const char* relay_source = R"JS((() => {
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const host = handlers && handlers.kassa;
  if (!host) return;
  const doc = document;
  const HELD_MARKER = 'held-reply:';
  const DEFLATED_MARKER = 'held-deflated:';
  const HELD_PATH = '/.reply/';
  const answer = (id, replyText) => {
    doc.dispatchEvent(new CustomEvent('kassa:reply', {
      detail: '{"id":' + id + ',"reply":' + replyText + '}',
    }));
  };
  doc.addEventListener('kassa:invoke', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    let id;
    try {
      id = JSON.parse(text).id;
    } catch (e) {
      return;
    }
    if (typeof id !== 'number' || !Number.isSafeInteger(id)) return;
    event.preventDefault();
    const fail = (error) => answer(id, JSON.stringify({
      ok: false,
      value: String(error && error.message ? error.message : error),
    }));
    host.postMessage(text).then((reply) => {
      const replyText = String(reply);
      const deflated = replyText.startsWith(DEFLATED_MARKER);
      if (!deflated && !replyText.startsWith(HELD_MARKER)) {
        answer(id, replyText);
        return;
      }
      // A long reply waits on the program's own origin, to be read once. Only successes are
      // held: the page hears of it at once, while the value is still being read. Only a very
      // long one comes deflated: each decompression stream keeps its memory for good.
      doc.dispatchEvent(new CustomEvent('kassa:succeeded', { detail: '{"id":' + id + '}' }));
      const name = replyText.slice((deflated ? DEFLATED_MARKER : HELD_MARKER).length);
      fetch(HELD_PATH + name, { cache: 'no-store' })
        .then((response) => {
          if (!response.ok || !response.body) {
            throw new Error('the reply could not be read: ' + response.status);
          }
          if (!deflated) return response.text();
          return new Response(response.body.pipeThrough(new DecompressionStream('deflate-raw'))).text();
        })
        .then((held) => answer(id, held), fail);
    }, fail);
  });
})();)JS";

static_assert(std::string_view(relay_source).find("'held-reply:'") != std::string_view::npos &&
                  held_replies::marker == "held-reply:" &&
                  std::string_view(relay_source).find("'held-deflated:'") !=
                      std::string_view::npos &&
                  held_replies::deflated_marker == "held-deflated:",
              "the relay reads held replies by the markers the host sends");
static_assert(std::string_view(relay_source).find("'/.reply/'") != std::string_view::npos &&
                  held_replies::path_prefix == "/.reply/",
              "the relay reads held replies where the host serves them");

template <class T>
using gobject_ptr = handle<T, g_object_unref>;
using gchar_ptr = handle<gchar, g_free>;
using gbytes_ptr = handle<GBytes, g_bytes_unref>;

// The running shell: owns the window and knows the application it serves.
struct gtk_shell {
    application* app = nullptr;
    const single_instance* instance = nullptr;  // the lock on the data folder, when held
    glib_ui_thread ui;
    WebKitWebContext* context = nullptr;  // the default context, not owned
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;   // owned by the window
    gint64 reload_window_start = 0;  // when the current count of page reloads began
    int reloads_in_window = 0;
    // Long replies waiting for the page; shared with the answers still to come.
    std::shared_ptr<held_replies> replies = std::make_shared<held_replies>();

    // The trusted origin that `url` is on, if any.
    [[nodiscard]] std::optional<std::string> trusted_origin_of(std::string_view url) const {
        for (const std::string& origin : app->config().trusted_origins) {
            if (url_has_origin(url, origin)) {
                return origin;
            }
        }
        return std::nullopt;
    }

    // The origin of the page currently shown, when it is a trusted one.
    [[nodiscard]] std::optional<std::string> trusted_page_origin() const {
        const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
        if (uri == nullptr) {
            return std::nullopt;
        }
        return trusted_origin_of(uri);
    }
};

// ---- Serving the program's own origin ---------------------------------------------------------

void fail_request(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Answers a request on the program's own origin with `body`.
void respond(WebKitURISchemeRequest* request, std::string body, const std::string& content_type,
             const std::string& origin) {
    const auto size = static_cast<gint64>(body.size());
    auto* bytes_holder = new std::string(std::move(body));
    const gbytes_ptr bytes(g_bytes_new_with_free_func(
        bytes_holder->data(), bytes_holder->size(),
        [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_holder));
    gobject_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));

    gobject_ptr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    // The header map replaces every header of the response, so Content-Type goes in it as well.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Serves the held replies and the embedded interface files.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto* shell = static_cast<const gtk_shell*>(data);
    const shell_config& config = shell->app->config();
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !url_has_origin(uri, config.origin)) {
        fail_request(request, "not served");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path != nullptr) {
        if (std::optional<std::string> held = shell->replies->take(path)) {
            respond(request, std::move(*held), "application/octet-stream", config.origin);
            return;
        }
    }
    std::optional<served_file> found;
    try {
        found = config.assets(path != nullptr ? path : "/");
    } catch (const std::exception& e) {
        fail_request(request, e.what());
        return;
    }
    if (!found) {
        fail_request(request, "not found");
        return;
    }
    respond(request, std::move(found->bytes), found->content_type, config.origin);
}

// ---- The bridge -------------------------------------------------------------------------------

// Answers one message from the relay. The reply object is kept until the bridge answers, which
// for facility operations happens later on the UI thread.
gboolean on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* shell = static_cast<gtk_shell*>(data);
    JSCContext* js = jsc_value_get_context(message);

    // A long success is held for the page to read; a failure always goes as it is.
    auto send = [replies = shell->replies](WebKitScriptMessageReply* to, JSCContext* in,
                                           std::string text, bool success) {
        if (success && text.size() >= held_replies::min_bytes) {
            try {
                text = replies->hold(std::move(text)).message();
            } catch (const std::exception&) {
                // No name for it: the reply goes through the channel as it is (only slower).
            }
        }
        gobject_ptr<JSCValue> value(jsc_value_new_string(in, text.c_str()));
        webkit_script_message_reply_return_value(to, value.get());
    };

    const std::optional<std::string> origin = shell->trusted_page_origin();
    if (!origin) {
        // The view has left the program's own origin: nobody there may use the host.
        send(reply, js, serialize_outcome(outcome::failure("bridge not available")), false);
        return TRUE;
    }
    std::optional<invocation> call;
    if (jsc_value_is_string(message) != FALSE) {
        gchar_ptr text(jsc_value_to_string(message));
        const application& app = *shell->app;
        call = parse_invocation(text.get(),
                                [&app](std::string_view name) { return app.reads_text(name); });
    }
    if (!call) {
        send(reply, js, serialize_outcome(outcome::failure("malformed invocation")), false);
        return TRUE;
    }

    // Both are held until the bridge answers; the reply function may be copied.
    struct held_call {
        handle<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
        gobject_ptr<JSCContext> js;
    };
    auto held = std::make_shared<held_call>(
        held_call{decltype(held_call::reply)(webkit_script_message_reply_ref(reply)),
                  gobject_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(js)))});
    call_context ctx{shell->app->config().window.label, *origin, nullptr};
    shell->app->invoke(*call, ctx, [held, send](outcome result) {
        const bool success = result.ok;
        send(held->reply.get(), held->js.get(), serialize_outcome(std::move(result)), success);
    });
    return TRUE;
}

// ---- Navigation policy ------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    const auto* shell = static_cast<const gtk_shell*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(navigation);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = webkit_uri_request_get_uri(request);
            if (uri != nullptr && shell->trusted_origin_of(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // The program has one window.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

// ---- Automation (end-to-end builds) -----------------------------------------------------------

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* /*session*/, gpointer data) {
    return static_cast<gtk_shell*>(data)->view;
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                           gpointer data) {
    auto* shell = static_cast<gtk_shell*>(data);
    const handle<WebKitApplicationInfo, webkit_application_info_unref> info(
        webkit_application_info_new());
    webkit_application_info_set_name(info.get(), shell->app->config().package_name.c_str());
    webkit_application_info_set_version(info.get(), build_version::major, build_version::minor,
                                        build_version::patch);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

// ---- Window -----------------------------------------------------------------------------------

void set_icon(GtkWindow* window, std::span<const unsigned char> rgba) {
    constexpr int side = 32;
    constexpr std::size_t expected = static_cast<std::size_t>(side) * side * 4;
    if (rgba.size() != expected) {
        return;
    }
    const gbytes_ptr bytes(g_bytes_new_static(rgba.data(), rgba.size()));
    gobject_ptr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4));
    gtk_window_set_icon(window, pixbuf.get());
}

void on_view_close(WebKitWebView* /*view*/, gpointer data) {
    auto* shell = static_cast<gtk_shell*>(data);
    if (shell->window != nullptr) {
        gtk_widget_destroy(shell->window);
    }
}

void on_window_destroy(GtkWidget* /*window*/, gpointer data) {
    auto* shell = static_cast<gtk_shell*>(data);
    shell->window = nullptr;
    shell->view = nullptr;
    gtk_main_quit();
}

// When the web process dies (a crash, or the system ran out of memory) the window would stay
// blank in front of the cashier. Load the page again: every sale that was queued is in the
// database, and the page restores the session and the catalogue on start. A page that keeps
// dying is not reloaded in a tight loop.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* shell = static_cast<gtk_shell*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;
    }
    constexpr gint64 window_us = 60LL * G_USEC_PER_SEC;
    constexpr int max_reloads_per_window = 3;
    const gint64 now = g_get_monotonic_time();
    if (now - shell->reload_window_start > window_us) {
        shell->reload_window_start = now;
        shell->reloads_in_window = 0;
    }
    const std::string why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                ? "the web process exceeded its memory limit"
                                : "the web process crashed";
    const auto& log = shell->app->config().log;
    if (shell->reloads_in_window >= max_reloads_per_window) {
        g_printerr("zelvora-kassa: the page stopped repeatedly; not reloading it again\n");
        if (log) {
            log->write(log_level::error, why + "; stopped too often, not reloaded again");
        }
        return;
    }
    ++shell->reloads_in_window;
    g_printerr("zelvora-kassa: the page stopped; loading it again\n");
    if (log) {
        log->write(log_level::warn, why + "; loading the page again");
    }
    webkit_web_view_load_uri(view, shell->app->config().window.url.c_str());
}

// A termination request (logout, shutdown, Ctrl+C) closes the window like the cashier would, so
// that the facilities still write their stores and cookies on the way out.
gboolean on_terminate(gpointer data) {
    auto* shell = static_cast<gtk_shell*>(data);
    if (shell->window != nullptr) {
        gtk_widget_destroy(shell->window);
    }
    return G_SOURCE_CONTINUE;
}

// Another copy started on the same data folder asks for the window: bring it to the front.
gboolean on_present_request(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
    auto* shell = static_cast<gtk_shell*>(data);
    if (shell->instance != nullptr && shell->instance->take_request() && shell->window != nullptr) {
        gtk_window_present(GTK_WINDOW(shell->window));
    }
    return G_SOURCE_CONTINUE;
}

// The page's content manager: the bridge's message handler, and the relay script injected into
// the pages of the trusted origins only.
gobject_ptr<WebKitUserContentManager> make_content_manager(gtk_shell& shell,
                                                           const shell_config& config) {
    gobject_ptr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    if (webkit_user_content_manager_register_script_message_handler_with_reply(
            content.get(), handler_name, relay_world) == FALSE) {
        throw std::runtime_error("the bridge message handler could not be registered");
    }
    g_signal_connect(content.get(), "script-message-with-reply-received::kassa",
                     G_CALLBACK(on_script_message), &shell);

    std::vector<std::string> patterns;
    patterns.reserve(config.trusted_origins.size());
    for (const std::string& origin : config.trusted_origins) {
        patterns.push_back(origin + "/*");
    }
    std::vector<const gchar*> allow;
    allow.reserve(patterns.size() + 1);
    for (const std::string& p : patterns) {
        allow.push_back(p.c_str());
    }
    allow.push_back(nullptr);
    const handle<WebKitUserScript, webkit_user_script_unref> relay(webkit_user_script_new_for_world(
        relay_source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, relay_world, allow.data(), nullptr));
    webkit_user_content_manager_add_script(content.get(), relay.get());
    return content;
}

// The view of the page, in `shell.view`.
void create_view(gtk_shell& shell, const shell_config& config, WebKitUserContentManager* content) {
    // The page is drawn on the CPU, without the engine's GL compositing. The screen is flat (no
    // animations, no 3D) and its only costly motion is the scrolled grid. Measured at 10,000
    // products in software GL: 140 MiB less memory, scrolled frames of 30 ms instead of 61, and
    // no frame of 300 ms and more at the first key of a page.
    gobject_ptr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,             //
                                              "web-context", shell.context,     //
                                              "user-content-manager", content,  //
                                              "settings", settings.get(),       //
                                              "is-controlled-by-automation",    //
                                              config.automation ? TRUE : FALSE, nullptr));
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
    g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     &shell);
}

void create_window(gtk_shell& shell) {
    const shell_config& config = shell.app->config();
    shell.context = webkit_web_context_get_default();
    if (config.automation) {
        webkit_web_context_set_automation_allowed(shell.context, TRUE);
        g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started),
                         &shell);
    }

    webkit_web_context_register_uri_scheme(shell.context, config.scheme.c_str(), serve_asset,
                                           &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, config.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.scheme.c_str());

    const gobject_ptr<WebKitUserContentManager> content = make_content_manager(shell, config);
    create_view(shell, config, content.get());

    shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(shell.window);
    gtk_window_set_title(window, config.window.title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(config.window.width),
                                static_cast<gint>(config.window.height));
    gtk_window_set_resizable(window, TRUE);
    set_icon(window, config.window.icon);
    // The view is the window's only child and asks for no minimum size of its own.
    gtk_widget_set_size_request(GTK_WIDGET(shell.view), -1, -1);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
    g_signal_connect(shell.window, "destroy", G_CALLBACK(on_window_destroy), &shell);

    webkit_web_view_load_uri(shell.view, config.window.url.c_str());
    gtk_widget_show_all(shell.window);
    gtk_window_present(window);
}

// Takes the data folder for this copy into `instance`; the stop when another copy holds it.
std::optional<run_stop> claim_data_folder(application& app,
                                          std::optional<single_instance>& instance) {
    if (const auto data_dir = app.handle().app_data_dir()) {
        instance.emplace(*data_dir);
        if (instance->current() == single_instance::state::another_copy) {
            const bool presented = instance->ask_to_present();
            return run_stop{"already running on " + data_dir->string() + "; " +
                                (presented ? "its window was brought to the front"
                                           : "close it before starting another copy"),
                            true};
        }
        if (instance->current() == single_instance::state::unavailable) {
            g_printerr("zelvora-kassa: cannot lock the data folder %s: %s\n", data_dir->c_str(),
                       instance->error().c_str());
        }
    }
    return std::nullopt;
}

void log_start_up(application& app) {
    if (const auto& log = app.config().log) {
        log->write(log_level::info, "start-up: " + app.config().product_name + " " +
                                        app.config().version + ", WebKit " +
                                        std::to_string(webkit_get_major_version()) + "." +
                                        std::to_string(webkit_get_minor_version()) + "." +
                                        std::to_string(webkit_get_micro_version()));
    }
}

}  // namespace

std::optional<run_stop> run_application(application& app) {
    // Named before GTK starts, so that the window class is the package name.
    g_set_prgname(app.config().package_name.c_str());
    g_set_application_name(app.config().product_name.c_str());
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        return run_stop{"cannot open the display"};
    }

    // One copy per data folder, held until the facilities have written their files at the end.
    std::optional<single_instance> instance;
    if (auto stop = claim_data_folder(app, instance)) {
        return stop;
    }
    log_start_up(app);

    gtk_shell shell;
    shell.app = &app;
    if (instance && instance->current() == single_instance::state::first) {
        shell.instance = &*instance;
    }
    try {
        app.start(shell.ui);
        create_window(shell);
    } catch (const std::exception& e) {
        app.stop();
        return run_stop{e.what()};
    }
    const guint term_source = g_unix_signal_add(SIGTERM, on_terminate, &shell);
    const guint int_source = g_unix_signal_add(SIGINT, on_terminate, &shell);
    const guint present_source =
        shell.instance != nullptr && shell.instance->request_fd() >= 0
            ? g_unix_fd_add(shell.instance->request_fd(), G_IO_IN, on_present_request, &shell)
            : 0;
    gtk_main();
    g_source_remove(term_source);
    g_source_remove(int_source);
    if (present_source != 0) {
        g_source_remove(present_source);
    }
    // The window is gone. Every facility first cancels what it has under way (transfers, even
    // those still looking up a name; keyring lookups), then the stores write their files and the
    // workers, which end at once, are joined; only then is the folder let go, so that a copy
    // started now never reads a store file this one is still to write.
    app.stop();
    shell.instance = nullptr;
    instance.reset();
    return std::nullopt;
}

}  // namespace kassa
