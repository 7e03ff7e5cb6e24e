// Kept apart from the tests' headers: Xlib's macros (None, Bool, Status) clash with them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kassa::testing {

// The windows shown on an X display: every window mapped at the top level since the watch began.
class window_watch {
  public:
    explicit window_watch(const std::string& display);
    window_watch(const window_watch&) = delete;
    window_watch& operator=(const window_watch&) = delete;
    window_watch(window_watch&&) = delete;
    window_watch& operator=(window_watch&&) = delete;
    ~window_watch();

    [[nodiscard]] bool open() const { return display_ != nullptr; }

    // The titles of the windows mapped since the last call; waits up to `wait` for a first one.
    std::vector<std::string> shown(std::chrono::milliseconds wait);

  private:
    void* display_;  // Display*
};

}  // namespace kassa::testing
