#pragma once

#include <optional>
#include <string>

#include "db/db_state.hpp"
#include "db/sqlite.hpp"
#include "records/records.hpp"

namespace kassa {

// Each sale's slip header (table `receipt_headers`), written with the sale by the commands that
// store it, so that the slip prints again after a restart exactly as it was. Failures throw
// sqlite::error.

// Creates the table if it is missing; run by init_db.
void create_receipt_headers(sqlite::connection& conn);

// Stores (or replaces) the header of a sale's slip on `conn`, inside the caller's transaction.
void write_receipt_header(sqlite::connection& conn, const std::string& sale_uuid,
                          const receipt_header& header);

// The sale with its lines, its slip's header, its cash and its cashier's login: the one named, or
// with no name the last sale recorded. The side tables are read when they exist. std::nullopt when
// there is no such sale.
std::optional<stored_receipt> load_receipt(db_state& state,
                                           const std::optional<std::string>& sale_uuid);

}  // namespace kassa
