#include <cstdint>
#include <optional>

#include "commands/command_args.hpp"
#include "commands/command_runs.hpp"
#include "db/sale_cash.hpp"
#include "db/shifts.hpp"
#include "records/records.hpp"
#include "records/till.hpp"

// The cash desk: the amount received and the change, the shift's report, its close and opening
// float, and the cashiers' logins for the report.

namespace kassa::command_parts {

// insert_cash_sale {sale, received, header?}: as insert_pending_sale, with the cash taken.
command_value run_insert_cash_sale(const command_args& args, command_context& ctx) {
    auto sale = argument(args, "sale", read_local_sale);
    const double received = argument(args, "received", read_f64);
    auto header = optional_argument(args, "header", read_receipt_header);
    return to_json(insert_cash_sale(ctx.db, sale, received, header));
}

// `shift`: a closed shift's id; absent or null means the open shift.
command_value run_get_shift_report(const command_args& args, command_context& ctx) {
    return to_json(get_shift_report(ctx.db, optional_argument(args, "shift", read_i64)));
}

command_value run_close_shift(const command_args& args, command_context& ctx) {
    const auto last_sale_id = argument(args, "lastSaleId", read_i64);
    const double counted = argument(args, "countedCash", read_f64);
    const auto closed_at = argument(args, "closedAt", read_string);
    return to_json(close_shift(ctx.db, last_sale_id, counted, closed_at));
}

command_value run_set_opening_float(const command_args& args, command_context& ctx) {
    set_opening_float(ctx.db, argument(args, "amount", read_f64));
    return nullptr;
}

command_value run_remember_cashier(const command_args& args, command_context& ctx) {
    auto user_id = argument(args, "userId", read_string);
    auto login = argument(args, "login", read_string);
    remember_cashier(ctx.db, user_id, login);
    return nullptr;
}

}  // namespace kassa::command_parts
