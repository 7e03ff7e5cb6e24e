/*
 * Looks a host command up by name, runs its handler and turns the value or exception that comes
 * back into an outcome. Both dispatch_command overloads search command_table first, so an unknown
 * name gives std::nullopt while a known command that fails gives a failure outcome. The text
 * overload hands raw text to a handler with run_text, and otherwise parses it and continues
 * through the json overload. The context is built for each call and only refers to the caller's
 * app, database and memory, so those must outlive the call.
 */
#include "commands/commands.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "commands/command_args.hpp"
#include "commands/command_runs.hpp"
#include "core/utf8.hpp"
#include "db/schema.hpp"

namespace kassa {

namespace command_parts {

command_value run_init_db(const command_args& /*args*/, command_context& ctx) {
    const auto dir = ctx.app.app_data_dir();
    // Thrown before init_db touches the database; dispatch_command passes this text on unchanged
    // as the failure.
    if (!dir) {
        throw command_failure("unknown path");
    }
    init_db(ctx.db, *dir);
    return nullptr;
}

}  // namespace command_parts

namespace {

// Failure texts may quote input (the JSON parser quotes the bytes it choked on); the page must
// receive them as valid UTF-8, so anything else becomes U+FFFD.
// The last resort builds a null value, which cannot throw.
// NOLINTNEXTLINE(bugprone-exception-escape)
outcome failure_noexcept(std::string_view text) noexcept {
    // Building the valid text can itself throw, for instance when memory runs out, and an
    // exception leaving a noexcept function would end the program. The fallback gives up the text
    // but still reports a failure.
    try {
        return outcome::failure(utf8::make_valid(text));
    } catch (...) {
        return outcome{false, json(), {}};
    }
}

outcome to_outcome(command_value value) {
    // An empty text can safely mean "use the value", because written JSON is never empty: even an
    // empty string takes two quote characters.
    if (!value.text.empty()) {
        return outcome::success_text(std::move(value.text));
    }
    return outcome::success(std::move(value.value));
}

}  // namespace

// The handlers the table names (command_runs.hpp).
using namespace command_parts;

// The size is part of the type declared in commands.hpp, so a new row changes both. A size larger
// than the number of rows would leave an entry with an empty name and a null run, which
// find_command would match for an empty name.
const std::array<command, 25> command_table{{
    {"init_db", run_init_db},
    {"cache_products", run_cache_products, run_cache_products_text},
    {"get_products", run_get_products},
    {"insert_pending_sale", run_insert_pending_sale},
    {"get_pending_sales", run_get_pending_sales},
    {"mark_sale_synced", run_mark_sale_synced},
    {"mark_sale_failed", run_mark_sale_failed},
    {"get_queue_summary", run_get_queue_summary},
    {"get_upload_batch", run_get_upload_batch},
    {"mark_sale_refused", run_mark_sale_refused},
    {"get_catalogue_validators", run_get_catalogue_validators},
    {"set_catalogue_validators", run_set_catalogue_validators},
    {"insert_cash_sale", run_insert_cash_sale},
    {"get_sale", run_get_sale},
    {"get_shift_report", run_get_shift_report},
    {"close_shift", run_close_shift},
    {"set_opening_float", run_set_opening_float},
    {"remember_cashier", run_remember_cashier},
    {"park_receipt", run_park_receipt},
    {"list_parked_receipts", run_list_parked_receipts},
    {"take_parked_receipt", run_take_parked_receipt},
    {"take_catalogue_body", run_take_catalogue_body},
    {"list_shift_receipts", run_list_shift_receipts},
    {"get_refundable", run_get_refundable},
    {"insert_refund", run_insert_refund},
}};

const command* find_command(std::string_view name) noexcept {
    const auto* it = std::find_if(command_table.begin(), command_table.end(),
                                  [&](const command& c) { return c.name == name; });
    return it == command_table.end() ? nullptr : &*it;
}

std::optional<outcome> dispatch_command(std::string_view name, const json& args,
                                        const app_handle& app, db_state& db,
                                        command_memory* memory) noexcept {
    const command* found = find_command(name);
    if (found == nullptr) {
        return std::nullopt;
    }
    try {
        command_context ctx{app, db, memory};
        // The handler reads its arguments inside this try, so an invalid_args becomes a failure
        // outcome just as a database exception does.
        return to_outcome(found->run(command_args{found->name, args}, ctx));
    } catch (const std::exception& e) {
        return failure_noexcept(e.what());
    } catch (...) {
        return failure_noexcept("unexpected failure");
    }
}

bool command_reads_text(std::string_view name) noexcept {
    const command* found = find_command(name);
    return found != nullptr && found->run_text != nullptr;
}

std::optional<outcome> dispatch_command(std::string_view name, json_text args,
                                        const app_handle& app, db_state& db,
                                        command_memory* memory) noexcept {
    const command* found = find_command(name);
    if (found == nullptr) {
        return std::nullopt;
    }
    try {
        if (found->run_text != nullptr) {
            command_context ctx{app, db, memory};
            return to_outcome(found->run_text(found->name, args, ctx));
        }
        // Parsing happens inside the try, so a parser error becomes a failure. The parsed
        // temporary lives until the inner call returns, which keeps the reference in command_args
        // valid.
        return dispatch_command(name, json::parse(args.text), app, db, memory);
    } catch (const std::exception& e) {
        return failure_noexcept(e.what());
    } catch (...) {
        return failure_noexcept("unexpected failure");
    }
}

}  // namespace kassa
