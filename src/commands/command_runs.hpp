#pragma once

// The handlers that the command table (commands.cpp) names, by concern, inside this folder only.
// Each reads its arguments through command_args.hpp, so that a failure names the command as the
// table does.

#include <string_view>

#include "commands/commands.hpp"

namespace kassa::command_parts {

// The database file as a whole (commands.cpp).
command_value run_init_db(const command_args& args, command_context& ctx);

// The cached catalogue and its validators (catalogue_commands.cpp).
command_value run_cache_products(const command_args& args, command_context& ctx);
command_value run_cache_products_text(std::string_view name, json_text args, command_context& ctx);
command_value run_get_products(const command_args& args, command_context& ctx);
command_value run_take_catalogue_body(const command_args& args, command_context& ctx);
command_value run_get_catalogue_validators(const command_args& args, command_context& ctx);
command_value run_set_catalogue_validators(const command_args& args, command_context& ctx);

// The sales queue and its upload order (queue_commands.cpp).
command_value run_insert_pending_sale(const command_args& args, command_context& ctx);
command_value run_get_pending_sales(const command_args& args, command_context& ctx);
command_value run_mark_sale_synced(const command_args& args, command_context& ctx);
command_value run_mark_sale_failed(const command_args& args, command_context& ctx);
command_value run_get_queue_summary(const command_args& args, command_context& ctx);
command_value run_get_upload_batch(const command_args& args, command_context& ctx);
command_value run_mark_sale_refused(const command_args& args, command_context& ctx);

// The cash taken and the shifts (cash_commands.cpp).
command_value run_insert_cash_sale(const command_args& args, command_context& ctx);
command_value run_get_shift_report(const command_args& args, command_context& ctx);
command_value run_close_shift(const command_args& args, command_context& ctx);
command_value run_set_opening_float(const command_args& args, command_context& ctx);
command_value run_remember_cashier(const command_args& args, command_context& ctx);

// Receipts put aside (parking_commands.cpp).
command_value run_park_receipt(const command_args& args, command_context& ctx);
command_value run_list_parked_receipts(const command_args& args, command_context& ctx);
command_value run_take_parked_receipt(const command_args& args, command_context& ctx);

// Stored receipts read back, and refunds against them (receipt_commands.cpp).
command_value run_get_sale(const command_args& args, command_context& ctx);
command_value run_list_shift_receipts(const command_args& args, command_context& ctx);
command_value run_get_refundable(const command_args& args, command_context& ctx);
command_value run_insert_refund(const command_args& args, command_context& ctx);

}  // namespace kassa::command_parts
