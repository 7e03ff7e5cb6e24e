#include <cstdint>
#include <optional>

#include "commands/command_args.hpp"
#include "commands/command_runs.hpp"
#include "db/parked_receipts.hpp"
#include "records/records.hpp"

// Receipts put aside at a sales point and taken up again.

namespace kassa::command_parts {

namespace {

// A receipt to park: a record with at least one line, each of a quantity above 0.
parked_receipt read_receipt_to_park(const json& value) {
    parked_receipt receipt = read_parked_receipt(value);
    if (receipt.lines.empty()) {
        throw read_error("a parked receipt needs at least one line");
    }
    for (const auto& line : receipt.lines) {
        if (!(line.qty > 0)) {
            throw read_error("the quantity of `" + line.product_id + "` must be above 0");
        }
    }
    return receipt;
}

}  // namespace

// What the list shows of the new receipt.
command_value run_park_receipt(const command_args& args, command_context& ctx) {
    return to_json(park_receipt(ctx.db, argument(args, "receipt", read_receipt_to_park)));
}

command_value run_list_parked_receipts(const command_args& args, command_context& ctx) {
    return to_json_array(list_parked_receipts(ctx.db, argument(args, "pointId", read_string)));
}

// pointId, id, then `replacement` (absent or null: none), the receipt parked in its place.
command_value run_take_parked_receipt(const command_args& args, command_context& ctx) {
    auto point_id = argument(args, "pointId", read_string);
    auto id = argument(args, "id", read_i64);
    const auto replacement = optional_argument(args, "replacement", read_receipt_to_park);
    return to_json(take_parked_receipt(ctx.db, point_id, id, replacement));
}

}  // namespace kassa::command_parts
