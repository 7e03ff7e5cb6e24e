#pragma once

#include <filesystem>
#include <string>

#include "db/db_state.hpp"

namespace kassa {

// Makes `data_dir` (with its parents) when missing, stores the path of its pos.sqlite in the
// state, replaces an older layout (see schema.cpp), runs the schema script and adds the indexes
// (the lines by sale, the sales waiting for upload; each only where its table has the column,
// so a file of an unexpected layout opens as before) and the side tables (the upload schedule,
// the catalogue's validators, the cash received, the shifts, the parked receipts; see
// upload_schedule.hpp, sale_cash.hpp, shifts.hpp, parked_receipts.hpp). Throws
// sqlite::error: the directory's OS error text ("... (os error N)") or SQLite's text.
void init_db(db_state& state, const std::filesystem::path& data_dir);

// The schema script run by init_db: the journal-mode pragma and the three CREATE TABLE
// statements, in that order.
const std::string& schema_script();

}  // namespace kassa
