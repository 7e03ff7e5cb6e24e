/*
 * Carries a function to the thread that iterates GLib's default main context. post() moves it to
 * the heap, the source runs it once, and GLib deletes it through free_posted, even when the source
 * is destroyed before it ran.
 */
#include "shell/glib_ui_thread.hpp"

#include <glib.h>

#include <memory>
#include <utility>

namespace kassa {

namespace {

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    try {
        (*fn)();
    } catch (...) {
        // A posted function must not unwind into GLib's C frames.
        g_warning("a function posted to the UI thread threw an exception");
    }
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void glib_ui_thread::post(std::function<void()> fn) {
    auto owned = std::make_unique<std::function<void()>>(std::move(fn));
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, behind GTK's redraws.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, owned.release(), free_posted);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace kassa
