#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/ui_thread.hpp"
#include "facilities/facility.hpp"

namespace kassa {

// The key-value store facility "store": JSON object files opened by path, each kept in memory
// for the whole run. Operations (args object -> success value):
//   load {path, options?} -> rid (the same path in one run gives the same rid)
//   get_store {path} -> rid or null
//   set {rid,key,value} -> null          get {rid,key} -> [value, exists]
//   has {rid,key} -> bool                delete {rid,key} -> bool
//   clear {rid} / reset {rid} -> null    keys / values / entries / length {rid}
//   reload {rid} -> null                 save {rid} -> null
// A change schedules a save after a quiet period (100 ms; a further change restarts it); `save`
// writes at once. Files are replaced atomically. File work runs on one worker thread, in order.
class store_facility final : public facility {
  public:
    struct options {
        std::chrono::milliseconds save_delay{100};
        // Told of every failed write (the file and the OS error text), on the worker thread.
        std::function<void(const std::string&)> report_error;
    };

    store_facility(const app_handle& app, ui_thread& ui);
    store_facility(const app_handle& app, ui_thread& ui, options opts);
    ~store_facility() override;

    store_facility(const store_facility&) = delete;
    store_facility& operator=(const store_facility&) = delete;
    store_facility(store_facility&&) = delete;
    store_facility& operator=(store_facility&&) = delete;

    // Every operation this facility serves, by full name; the access policy grants from this.
    static constexpr std::array<std::string_view, 14> operations{
        "store|load",    "store|get_store", "store|set",    "store|get",  "store|has",
        "store|delete",  "store|clear",     "store|reset",  "store|keys", "store|values",
        "store|entries", "store|length",    "store|reload", "store|save"};

    [[nodiscard]] std::string_view name() const noexcept override { return "store"; }
    bool invoke(std::string_view operation, const json& args, const call_context& ctx,
                reply_fn reply) override;
    // Saves every open store once more, waiting for the writes; failures are ignored.
    void shutdown() noexcept override;

  private:
    struct core;
    std::shared_ptr<core> core_;
};

// The text a store file holds: the object pretty-printed with two-space indentation, no
// trailing line break, "{}" when empty, non-ASCII characters written as themselves.
std::string store_file_text(const json& entries);

// The entries a store file's text holds: the object it spells, or an empty object when the text
// is not a JSON object (a damaged file starts the store empty).
json read_store_text(std::string_view text);

}  // namespace kassa
