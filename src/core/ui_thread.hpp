#pragma once

#include <functional>

namespace kassa {

// The one way to reach the UI thread. Worker threads post their answers here; the posted
// functions run in order on the UI thread. post() may be called from any thread.
class ui_thread {
  public:
    ui_thread() = default;
    ui_thread(const ui_thread&) = delete;
    ui_thread& operator=(const ui_thread&) = delete;
    ui_thread(ui_thread&&) = delete;
    ui_thread& operator=(ui_thread&&) = delete;
    virtual ~ui_thread() = default;

    virtual void post(std::function<void()> fn) = 0;
};

}  // namespace kassa
