// The floor for the performance harness: the least a GTK 3 + WebKitGTK 4.1 program with one
// 1440x900 window and a page on a custom scheme costs. The page's first script requests
// "/first-script" from the scheme; the program answers it and writes "first-script" on stdout,
// which the harness times like the desk's first request to the back office.
// `--no-compositing` draws the page as the desk does, on the CPU without the engine's GL
// compositing; without it the view keeps the engine's default.
// `--frames N`: a second after the page's start, the page notes its frames for N spans of 3 s,
// and the program writes "frames a,b,..." on stdout: the longest frame of each span in ms (the
// floor that a pause of the desk's page is set against).
// SIGTERM / SIGINT close the window and end the program.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* scheme = "kassa-bare";
constexpr const char* page_uri = "kassa-bare://localhost/index.html";
constexpr const char* page = R"(<!doctype html>
<html lang="ru">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>bare</title>
<script>fetch('/first-script').catch(() => {});
const spans = Number(new URLSearchParams(location.search).get('frames') || 0);
if (spans > 0) setTimeout(() => {
  const longest = [];
  let last = null, from = null, max = 0;
  const step = (t) => {
    if (last !== null) max = Math.max(max, t - last);
    last = t;
    if (from === null) from = t;
    if (t - from >= 3000) { longest.push(max.toFixed(1)); max = 0; from = t; }
    if (longest.length < spans) requestAnimationFrame(step);
    else fetch('/frames?ms=' + longest.join(',')).catch(() => {});
  };
  requestAnimationFrame(step);
}, 1000);
</script>
</head>
<body style="margin:0;background:#11161c;color:#e6ebf2"><div id="root">bare</div></body>
</html>
)";

void answer(WebKitURISchemeRequest* request, const char* body, const char* type) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer /*data*/) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path != nullptr && std::strcmp(path, "/first-script") == 0) {
        std::fputs("first-script\n", stdout);
        std::fflush(stdout);
        answer(request, "", "text/plain");
        return;
    }
    if (path != nullptr && std::strcmp(path, "/frames") == 0) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* ms = uri != nullptr ? std::strstr(uri, "ms=") : nullptr;
        std::printf("frames %s\n", ms != nullptr ? ms + 3 : "");
        std::fflush(stdout);
        answer(request, "", "text/plain");
        return;
    }
    answer(request, page, "text/html");
}

gboolean on_terminate(gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (gtk_init_check(&argc, &argv) == FALSE) {
        std::fputs("kassa_bare_window: cannot open the display\n", stderr);
        return 1;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, scheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    bool no_compositing = false;
    std::string uri = page_uri;
    for (int i = 1; i < argc; ++i) {
        // NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic): argv is a C array
        no_compositing = no_compositing || std::strcmp(argv[i], "--no-compositing") == 0;
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            uri += "?frames=" + std::to_string(std::atoi(argv[++i]));
        }
        // NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    }
    WebKitSettings* settings = webkit_settings_new();
    if (no_compositing) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));

    g_unix_signal_add(SIGTERM, on_terminate, window);
    g_unix_signal_add(SIGINT, on_terminate, window);
    gtk_main();
    return 0;
}
