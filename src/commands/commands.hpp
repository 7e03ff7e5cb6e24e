#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/fetched_catalogue.hpp"
#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/outcome.hpp"
#include "db/db_state.hpp"

namespace kassa {

// What the host commands work with: the application's folders, the database state and, where the
// program keeps it, what the commands keep between calls (without it, the commands that need it
// fail).
struct command_context {
    const app_handle& app;
    db_state& db;
    command_memory* memory = nullptr;
};

// What a command answers with: a JSON value, or a large value already written as JSON text.
struct command_value {
    json value;
    std::string text;  // when not empty: the value, written

    command_value(json v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
    command_value(std::nullptr_t) {}                // NOLINT(google-explicit-constructor)
    static command_value written(std::string text) {
        command_value out(nullptr);
        out.text = std::move(text);
        return out;
    }
};

// The arguments as JSON text: the bridge hands over the text of a command that reads it, tools and
// measurements use it too. Text that does not parse fails with the parser's message.
struct json_text {
    std::string_view text;
};

// The named arguments of one call, with the name of the command they are for as its table entry
// gives it: the text of an argument that cannot be read names the command.
struct command_args {
    std::string_view command;
    const json& values;
};

// One host command: its name (matched exactly, case-sensitively) and its handler. A handler reads
// its named arguments, runs the db layer and returns the JSON value; it may throw.
// A command whose arguments can be large may also read them straight from their JSON text
// (`run_text`, handed the command's name), with the same results and failure texts as `run` on the
// parsed text; callers that hold the text use it.
struct command {
    std::string_view name;
    command_value (*run)(const command_args& args, command_context& ctx);
    command_value (*run_text)(std::string_view name, json_text args,
                              command_context& ctx) = nullptr;
};

// The host commands: the seven of the sales queue and the catalogue, then the upload order's two
// (get_upload_batch, mark_sale_refused), the top bar's `get_queue_summary`, the two of the
// validators kept with the cached catalogue (get_catalogue_validators, set_catalogue_validators),
// and the cash desk's (insert_cash_sale, get_sale, get_shift_report, close_shift,
// set_opening_float, remember_cashier) and the parked receipts' three (park_receipt,
// list_parked_receipts, take_parked_receipt), `take_catalogue_body`, and the journal's three
// (list_shift_receipts, get_refundable, insert_refund). The dispatcher, the
// bridge's "not found" answer and the tests all read this one table.
extern const std::array<command, 25> command_table;

// The table entry named `name`, or nullptr.
const command* find_command(std::string_view name) noexcept;

// Runs the host command `name` with its named arguments read from `args`, synchronously on the
// calling thread. std::nullopt when no command has that name (the bridge then answers
// "Command <name> not found"). A missing or malformed argument fails with
// "invalid args `<key>` for command `<name>`: <reason>" before the command runs; a failure of the
// db layer fails with its text. Never throws.
std::optional<outcome> dispatch_command(std::string_view name, const json& args,
                                        const app_handle& app, db_state& db,
                                        command_memory* memory = nullptr) noexcept;

// True when the command `name` reads its arguments from their text (see command::run_text).
bool command_reads_text(std::string_view name) noexcept;
std::optional<outcome> dispatch_command(std::string_view name, json_text args,
                                        const app_handle& app, db_state& db,
                                        command_memory* memory = nullptr) noexcept;

}  // namespace kassa
