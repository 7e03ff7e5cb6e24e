#pragma once

#include <vector>

#include "db/db_state.hpp"
#include "records/records.hpp"

namespace kassa {

// The catalogue cache: the last product list fetched from the back office.
// Each call opens its own connection and closes it before returning; failures throw sqlite::error.

// Replaces the whole cache with `products`, in one transaction.
void cache_products(db_state& state, const std::vector<product>& products);
// The cached products, ordered by name (byte order).
std::vector<product> get_products(db_state& state);

}  // namespace kassa
