#pragma once

#include <memory>

namespace kassa {

// Calls the C library's release function for a handle that is not null.
template <auto release>
struct c_release {
    template <class T>
    void operator()(T* p) const noexcept {
        if (p != nullptr) {
            release(p);
        }
    }
};

// The one owner of a C handle: GObject references (g_object_unref), GLib allocations (g_free),
// curl handles (curl_easy_cleanup), SQLite connections and statements.
//   handle<CURL, curl_easy_cleanup> curl(curl_easy_init());
template <class T, auto release>
using handle = std::unique_ptr<T, c_release<release>>;

}  // namespace kassa
