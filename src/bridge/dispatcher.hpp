#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "bridge/json.hpp"
#include "bridge/outcome.hpp"
#include "db/db_state.hpp"
#include "shell/app_handle.hpp"

namespace kassa {

// The names of the seven host commands, in the order of the command table.
inline constexpr std::array<std::string_view, 7> command_names = {
    "init_db",           "cache_products",   "get_products",    "insert_pending_sale",
    "get_pending_sales", "mark_sale_synced", "mark_sale_failed"};

// Runs the host command `name` (matched exactly, case-sensitively) with its named arguments read
// from `args`, synchronously on the calling thread. std::nullopt when no command has that name
// (the bridge then answers "Command <name> not found"). A missing or malformed argument fails
// with "invalid args `<key>` for command `<name>`: <reason>" before the command runs. Never throws.
std::optional<outcome> dispatch_command(std::string_view name, const json& args,
                                        const app_handle& app, db_state& db) noexcept;

// The arguments as JSON text, for tools and measurements. Text that does not parse fails with the
// parser's message.
struct json_text {
    std::string_view text;
};
std::optional<outcome> dispatch_command(std::string_view name, json_text args,
                                        const app_handle& app, db_state& db) noexcept;

}  // namespace kassa
