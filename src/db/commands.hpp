#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/outcome.hpp"
#include "db/db_state.hpp"
#include "records/records.hpp"
#include "shell/app_handle.hpp"

namespace kassa {

// The seven host commands over pos.sqlite. Each opens its own connection, closes it before
// returning, and answers with its JSON value or with an error text; none throws.

outcome init_db(const app_handle& app, db_state& state);

outcome cache_products(db_state& state, const std::vector<product>& products);
outcome get_products(db_state& state);

inline constexpr std::int64_t default_pending_limit = 50;

outcome insert_pending_sale(db_state& state, const local_sale& sale);
outcome get_pending_sales(db_state& state, std::optional<std::int64_t> limit);
outcome mark_sale_synced(db_state& state, const std::string& sale_uuid);
outcome mark_sale_failed(db_state& state, const std::string& sale_uuid, const std::string& reason);

// The schema script run by init_db: the journal-mode pragma and the three CREATE TABLE
// statements, in that order.
const std::string& schema_script();

}  // namespace kassa
