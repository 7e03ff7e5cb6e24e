#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/sqlite.hpp"
#include "records/records.hpp"

namespace kassa {

// Receipts a cashier put aside, kept per sales point in the table `parked_receipts` until they are
// taken back. A receipt's lines are kept whole, as the JSON text of its cart lines, with its line
// count and total beside them for the list. Each call opens its own connection and closes it
// before returning; failures throw sqlite::error.

// Creates the table if it is missing; run by init_db after the queue's tables.
void create_parked_receipts(sqlite::connection& conn);

// Stores the receipt (its `id` is ignored) and returns what the list shows of it.
parked_receipt_summary park_receipt(db_state& state, const parked_receipt& receipt);

// The receipts parked at `point_id`, in the order they were parked.
std::vector<parked_receipt_summary> list_parked_receipts(db_state& state,
                                                         const std::string& point_id);

// Reads the receipt `id` parked at `point_id` and removes it, in one transaction; when
// `replacement` is given it is parked in the same transaction, so either both happen or neither.
// A receipt that is not there (taken already, or parked at another point) fails with
// "parked receipt <id> not found" and changes nothing.
parked_receipt take_parked_receipt(db_state& state, const std::string& point_id, std::int64_t id,
                                   const std::optional<parked_receipt>& replacement);

}  // namespace kassa
