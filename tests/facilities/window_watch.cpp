#include "window_watch.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

namespace kassa::testing {

namespace {

Display* as_display(void* d) {
    return static_cast<Display*>(d);
}

std::string title(Display* display, Window window) {
    XTextProperty text{};
    std::string out = "(untitled)";
    if (XGetWMName(display, window, &text) != 0 && text.value != nullptr) {
        out.assign(reinterpret_cast<const char*>(text.value), text.nitems);
        XFree(text.value);
    }
    return out;
}

// A window gone by the time it is looked at (a prompt shown and dismissed) is no reason to end the
// test program, which is what Xlib's own handler does.
int ignore_error(Display* /*display*/, XErrorEvent* /*error*/) {
    return 0;
}

}  // namespace

window_watch::window_watch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    XSetErrorHandler(ignore_error);
    if (display_ != nullptr) {
        Display* d = as_display(display_);
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        XSync(d, False);
    }
}

window_watch::~window_watch() {
    if (display_ != nullptr) {
        XCloseDisplay(as_display(display_));
    }
}

std::vector<std::string> window_watch::shown(std::chrono::milliseconds wait) {
    Display* d = as_display(display_);
    std::vector<std::string> titles;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MapNotify) {
                titles.push_back(title(d, event.xmap.window));
            }
        }
        if (!titles.empty() || std::chrono::steady_clock::now() >= until) {
            return titles;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace kassa::testing
