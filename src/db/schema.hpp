#pragma once

#include <filesystem>
#include <string>

#include "db/db_state.hpp"

namespace kassa {

// Makes `data_dir` (with its parents) when missing, stores the path of its pos.sqlite in the
// state, replaces an older layout (see schema.cpp) and runs the schema script. Throws
// sqlite::error: the directory's OS error text ("... (os error N)") or SQLite's text.
void init_db(db_state& state, const std::filesystem::path& data_dir);

// The schema script run by init_db: the journal-mode pragma and the three CREATE TABLE
// statements, in that order.
const std::string& schema_script();

// Indexes that init_db adds after the schema script, each "CREATE INDEX IF NOT EXISTS", so that
// a database made by an earlier build gains them and a later run finds them in place.
const std::string& index_script();

}  // namespace kassa
