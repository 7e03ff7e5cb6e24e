#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/sqlite.hpp"
#include "records/records.hpp"
#include "records/till.hpp"

namespace kassa {

// The queue of sales that wait for upload. Each call opens its own connection and closes it
// before returning; failures throw sqlite::error.

inline constexpr std::int64_t default_pending_limit = 50;

// Stores the sale as "pending" with its lines and, when given, its slip's header, in one
// transaction: a failure stores none of them.
// write_pending_sale does the inserts of the sale on `conn` inside the caller's transaction.
void write_pending_sale(sqlite::connection& conn, const local_sale& sale);
void insert_pending_sale(db_state& state, const local_sale& sale,
                         const std::optional<receipt_header>& header = std::nullopt);
// Reads the sales that `sales` selects (sale_uuid, timestamp, user_id, device_id, point_id,
// payment_method, total, status, in that order), each with its lines, with one lines statement.
std::vector<local_sale> read_queued_sales(sqlite::connection& conn, sqlite::statement& sales);
// One sale of the queue by its uuid, with its lines; nullopt for an unknown sale.
std::optional<local_sale> read_sale(sqlite::connection& conn, const std::string& sale_uuid);
// Up to `limit` (default 50) "pending" or "failed" sales in queue order, each with its lines.
std::vector<local_sale> get_pending_sales(db_state& state, std::optional<std::int64_t> limit);
// What waits in the queue (see queue_summary), with one query over the index of the waiting sales.
queue_summary get_queue_summary(db_state& state);

void mark_sale_synced(db_state& state, const std::string& sale_uuid);
void mark_sale_failed(db_state& state, const std::string& sale_uuid, const std::string& reason);

}  // namespace kassa
