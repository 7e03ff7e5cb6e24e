#include <cstdint>
#include <optional>

#include "commands/command_args.hpp"
#include "commands/command_runs.hpp"
#include "db/sales_queue.hpp"
#include "db/upload_schedule.hpp"
#include "records/records.hpp"
#include "records/till.hpp"

// The sales queue: a sale stored for upload, what waits and what failed, and the upload order.

namespace kassa::command_parts {

// insert_pending_sale {sale, header?}: the sale and, when given, its slip's header
// {company, point, cashier}, stored together or not at all.
command_value run_insert_pending_sale(const command_args& args, command_context& ctx) {
    auto sale = argument(args, "sale", read_local_sale);
    auto header = optional_argument(args, "header", read_receipt_header);
    insert_pending_sale(ctx.db, sale, header);
    return nullptr;
}

command_value run_get_pending_sales(const command_args& args, command_context& ctx) {
    return to_json_array(get_pending_sales(ctx.db, optional_argument(args, "limit", read_i64)));
}

command_value run_mark_sale_synced(const command_args& args, command_context& ctx) {
    mark_sale_synced(ctx.db, argument(args, "saleUuid", read_string));
    return nullptr;
}

command_value run_mark_sale_failed(const command_args& args, command_context& ctx) {
    // saleUuid first, then reason.
    auto sale_uuid = argument(args, "saleUuid", read_string);
    auto reason = argument(args, "reason", read_string);
    mark_sale_failed(ctx.db, sale_uuid, reason);
    return nullptr;
}

// What the top bar shows (see to_json(queue_summary)).
command_value run_get_queue_summary(const command_args& /*args*/, command_context& ctx) {
    return to_json(get_queue_summary(ctx.db));
}

command_value run_get_upload_batch(const command_args& args, command_context& ctx) {
    auto limit = argument(args, "limit", read_i64);
    auto now = argument(args, "now", read_i64);
    return to_json_array(get_upload_batch(ctx.db, limit, now));
}

command_value run_mark_sale_refused(const command_args& args, command_context& ctx) {
    auto sale_uuid = argument(args, "saleUuid", read_string);
    auto reason = argument(args, "reason", read_string);
    auto now = argument(args, "now", read_i64);
    mark_sale_refused(ctx.db, sale_uuid, reason, now);
    return nullptr;
}

}  // namespace kassa::command_parts
