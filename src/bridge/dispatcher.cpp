#include "bridge/dispatcher.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "db/commands.hpp"
#include "records/records.hpp"

namespace kassa {

namespace {

// A named argument that could not be obtained; what() is the full rejection text.
class invalid_args : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the named argument `key` of command `command` with `read`, or fails with the
// invalid-args text. A value that is not an object has no keys.
template <class Read>
auto argument(const json& args, std::string_view command, std::string_view key, Read read) {
    const std::string prefix =
        "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    const json* value = nullptr;
    if (args.is_object()) {
        if (auto it = args.find(key); it != args.end()) {
            value = &*it;
        }
    }
    if (value == nullptr) {
        throw invalid_args(prefix + "command " + std::string(command) + " missing required key " +
                           std::string(key));
    }
    try {
        return read(*value);
    } catch (const read_error& e) {
        throw invalid_args(prefix + e.what());
    }
}

// `limit`: absent or null means not given.
std::optional<std::int64_t> optional_limit(const json& args, std::string_view command) {
    if (!args.is_object()) {
        return std::nullopt;
    }
    const auto it = args.find("limit");
    if (it == args.end() || it->is_null()) {
        return std::nullopt;
    }
    return argument(args, command, "limit", read_i64);
}

outcome run(std::string_view name, const json& args, const app_handle& app, db_state& db) {
    if (name == "init_db") {
        return init_db(app, db);
    }
    if (name == "cache_products") {
        return cache_products(db, argument(args, name, "products", read_products));
    }
    if (name == "get_products") {
        return get_products(db);
    }
    if (name == "insert_pending_sale") {
        return insert_pending_sale(db, argument(args, name, "sale", read_local_sale));
    }
    if (name == "get_pending_sales") {
        return get_pending_sales(db, optional_limit(args, name));
    }
    if (name == "mark_sale_synced") {
        return mark_sale_synced(db, argument(args, name, "saleUuid", read_string));
    }
    // mark_sale_failed: saleUuid first, then reason.
    auto sale_uuid = argument(args, name, "saleUuid", read_string);
    auto reason = argument(args, name, "reason", read_string);
    return mark_sale_failed(db, sale_uuid, reason);
}

bool is_command(std::string_view name) {
    return std::find(command_names.begin(), command_names.end(), name) != command_names.end();
}

// Failure texts may quote input (the JSON parser quotes the bytes it choked on); the page must
// receive them as valid UTF-8, so anything else becomes U+FFFD.
// The last resort builds a null value, which cannot throw.
// NOLINTNEXTLINE(bugprone-exception-escape)
outcome failure_noexcept(const char* text) noexcept {
    try {
        std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(text, -1), &g_free);
        return outcome::failure(valid ? std::string(valid.get()) : std::string(text));
    } catch (...) {
        return outcome{false, json()};
    }
}

}  // namespace

std::optional<outcome> dispatch_command(std::string_view name, const json& args,
                                        const app_handle& app, db_state& db) noexcept {
    if (!is_command(name)) {
        return std::nullopt;
    }
    try {
        auto result = run(name, args, app, db);
        if (!result.ok) {
            const auto text = result.error();
            if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == FALSE) {
                return failure_noexcept(text.c_str());
            }
        }
        return result;
    } catch (const std::exception& e) {
        return failure_noexcept(e.what());
    } catch (...) {
        return failure_noexcept("unexpected failure");
    }
}

std::optional<outcome> dispatch_command(std::string_view name, json_text args,
                                        const app_handle& app, db_state& db) noexcept {
    if (!is_command(name)) {
        return std::nullopt;
    }
    try {
        return dispatch_command(name, json::parse(args.text), app, db);
    } catch (const std::exception& e) {
        return failure_noexcept(e.what());
    } catch (...) {
        return failure_noexcept("unexpected failure");
    }
}

}  // namespace kassa
