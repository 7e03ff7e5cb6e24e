#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_args.hpp"
#include "commands/command_runs.hpp"
#include "db/refunds.hpp"
#include "db/sale_cash.hpp"
#include "records/records.hpp"
#include "records/till.hpp"

// Stored receipts read back (a sale as its slip is printed from, a shift's journal) and refunds
// against them.

namespace kassa::command_parts {

namespace {

// `quantities`: one number per line of the original sale.
std::vector<double> read_quantities(const json& value) {
    if (!value.is_array()) {
        throw read_error("invalid type: " + describe_json(value) + ", expected a sequence");
    }
    std::vector<double> out;
    out.reserve(value.size());
    for (const auto& q : value) {
        out.push_back(read_f64(q));
    }
    return out;
}

// The refund's own identity: {saleUuid, timestamp, userId, deviceId, pointId}, all text.
refund_request read_refund_identity(const json& value) {
    if (!value.is_object()) {
        throw read_error("invalid type: " + describe_json(value) + ", expected struct Refund");
    }
    refund_request out;
    for (const auto& [key, into] :
         {std::pair{"saleUuid", &out.refund_uuid}, std::pair{"timestamp", &out.timestamp},
          std::pair{"userId", &out.user_id}, std::pair{"deviceId", &out.device_id},
          std::pair{"pointId", &out.point_id}}) {
        const auto it = value.find(key);
        if (it == value.end()) {
            throw read_error(std::string("missing field `") + key + "`");
        }
        *into = read_string(*it);
    }
    return out;
}

}  // namespace

// The sale as get_pending_sales writes it, with "received" and "change" (null when no amount
// was recorded); null for an unknown sale.
command_value run_get_sale(const command_args& args, command_context& ctx) {
    const auto found = get_sale(ctx.db, argument(args, "saleUuid", read_string));
    if (!found) {
        return nullptr;
    }
    return to_json(*found);
}

// `shift`: a closed shift's id; absent or null means the open shift. The journal's JSON form
// (see to_json(shift_journal)).
command_value run_list_shift_receipts(const command_args& args, command_context& ctx) {
    return to_json(list_shift_receipts(ctx.db, optional_argument(args, "shift", read_i64)));
}

// The sale with what is left to return of each line (see to_json(refundable_sale)); null for an
// unknown sale.
command_value run_get_refundable(const command_args& args, command_context& ctx) {
    const auto found = get_refundable(ctx.db, argument(args, "saleUuid", read_string));
    if (!found) {
        return nullptr;
    }
    return to_json(*found);
}

// insert_refund {refund: {saleUuid, timestamp, userId, deviceId, pointId}, saleUuid, quantities,
// header?} -> the refund sale as queued (with its slip's header, when given).
command_value run_insert_refund(const command_args& args, command_context& ctx) {
    refund_request request = argument(args, "refund", read_refund_identity);
    request.sale_uuid = argument(args, "saleUuid", read_string);
    request.quantities = argument(args, "quantities", read_quantities);
    request.header = optional_argument(args, "header", read_receipt_header);
    return to_json(insert_refund(ctx.db, request));
}

}  // namespace kassa::command_parts
