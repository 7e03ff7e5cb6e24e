#pragma once

#include <functional>

#include "core/ui_thread.hpp"

namespace kassa {

// The UI thread of a GLib program: the thread that iterates the default main context.
// post() queues the function as an idle source at default priority, so posted functions run in
// order, after the event that is being handled, never re-entrantly inside post().
class glib_ui_thread final : public ui_thread {
  public:
    void post(std::function<void()> fn) override;
};

}  // namespace kassa
