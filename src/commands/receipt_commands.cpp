#include "commands/command_args.hpp"
#include "commands/command_runs.hpp"
#include "db/sale_cash.hpp"
#include "records/till.hpp"

// Stored receipts read back: a sale as its slip is printed from.

namespace kassa::command_parts {

// The sale as get_pending_sales writes it, with "received" and "change" (null when no amount
// was recorded); null for an unknown sale.
command_value run_get_sale(const command_args& args, command_context& ctx) {
    const auto found = get_sale(ctx.db, argument(args, "saleUuid", read_string));
    if (!found) {
        return nullptr;
    }
    return to_json(*found);
}

}  // namespace kassa::command_parts
