#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "records/records.hpp"
#include "records/till.hpp"

namespace kassa {

// The catalogue cache: the last product list fetched from the back office.
// Each call opens its own connection and closes it before returning; failures throw sqlite::error.

// The page cache, in KiB, of the connection that replaces the catalogue. A replacement touches
// every page of the table and of its indexes; with SQLite's default of about 2 MB, those of
// 10,000 products no longer fit, and the transaction writes pages out early and reads them back.
// Pages are taken only as they are needed, and freed with the connection.
inline constexpr std::int64_t catalogue_writer_cache_kib = std::int64_t{64} * 1024;

// Replaces the whole cache with the products handed to add(), in one transaction that commit()
// ends; the validators kept with the cache are dropped in the same transaction (they described the
// catalogue it held). Going away without a commit leaves the cache as it was.
class product_cache_writer {
  public:
    // Opens a connection, begins the transaction and empties the table.
    explicit product_cache_writer(db_state& state);
    product_cache_writer(const product_cache_writer&) = delete;
    product_cache_writer& operator=(const product_cache_writer&) = delete;
    product_cache_writer(product_cache_writer&&) = delete;
    product_cache_writer& operator=(product_cache_writer&&) = delete;
    ~product_cache_writer() = default;

    void add(const product& p);
    void commit();

  private:
    sqlite::connection conn_;
    sqlite::transaction tx_;
    sqlite::statement insert_;
};

// Replaces the whole cache with `products`, in one transaction.
void cache_products(db_state& state, const std::vector<product>& products);

// Brings a cache that holds a known list up to date with another, in one transaction: `put`
// written over the products of the same id (or added), the products with an id in `gone`
// removed. The validators kept with the cache are dropped, as a replacement drops them. A change
// of a few products thus writes a few rows, not the whole table.
void update_cached_products(db_state& state, const std::vector<const product*>& put,
                            const std::vector<std::string>& gone);

// The cached products, ordered by name (byte order).
std::vector<product> get_products(db_state& state);
// The same products in the same order, each handed to `each` straight from its row (the view is
// valid during the call only). `expect`, when given, first learns how many products the table
// holds, to size what the rows go into (a concurrent replacement may make the rows differ).
void visit_products(db_state& state, const std::function<void(const product_view&)>& each,
                    const std::function<void(std::size_t)>& expect = nullptr);

// The validators of the back office's answer that the cached catalogue came from (see
// catalogue_validators), for asking it whether the catalogue changed since. At most one set is
// kept, in the side table `catalogue_validators`; replacing the catalogue drops it.
// Creates the side table if it is missing; run by init_db.
void create_catalogue_validators(sqlite::connection& conn);
std::optional<catalogue_validators> get_catalogue_validators(db_state& state);
// Keeps `v` in place of any set before; nullopt forgets them.
void set_catalogue_validators(db_state& state, const std::optional<catalogue_validators>& v);

}  // namespace kassa
