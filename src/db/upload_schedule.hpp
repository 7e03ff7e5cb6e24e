#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/sqlite.hpp"
#include "records/records.hpp"

namespace kassa {

// The upload order of the sales queue. A sale the server refused for good ("failed" by
// `mark_sale_refused`) gets a retry schedule in the side table `sale_retry`: its refusals and the
// time (milliseconds since the epoch) before which it is not offered again. The wait doubles with
// each refusal, from one minute up to one hour. Sales marked failed otherwise have no schedule
// and are due at once. Each call opens its own connection; failures throw sqlite::error.

inline constexpr std::int64_t first_retry_delay_ms = 60'000;
inline constexpr std::int64_t last_retry_delay_ms = 3'600'000;

// Creates the side table if it is missing; run by init_db after the queue's own tables.
void create_upload_schedule(sqlite::connection& conn);

// Up to `limit` sales to upload now: every "pending" sale oldest first, then the "failed" ones
// whose next attempt is due at `now_ms`, oldest first; each with its lines. A next attempt more
// than `last_retry_delay_ms` after `now_ms` is due too (the clock was set back since).
std::vector<local_sale> get_upload_batch(db_state& state, std::int64_t limit, std::int64_t now_ms);

// Marks the sale "failed" with `reason` (as mark_sale_failed does) and schedules its next
// attempt, in one transaction. An unknown sale changes nothing.
void mark_sale_refused(db_state& state, const std::string& sale_uuid, const std::string& reason,
                       std::int64_t now_ms);

}  // namespace kassa
