#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/kept_bodies.hpp"
#include "records/records.hpp"

namespace kassa {

// The catalogue the host last handed the page, numbered, so that the next one can go as what
// changed since. The page names the number of the list it shows; any other number (or none) gets
// the whole list.
struct shown_catalogue {
    std::vector<product> products;
    std::uint64_t version = 0;  // 0: none handed out, or forgotten
    bool cached = false;        // whether the local cache holds these products
    std::uint64_t next_version = 1;

    void forget() noexcept {
        products.clear();
        version = 0;
        cached = false;
    }
};

// What the host commands keep between calls, beside the database.
struct command_memory {
    kept_bodies bodies;
    shown_catalogue catalogue;
};

// How a fetched catalogue compares with the one the page shows, for the page to bring it up to
// date with the least work: nothing; the products that differ (new ones and changed ones) with,
// when the ids or their order changed, the ids in their new order; or, when the lists cannot be
// matched by id (an id given twice), the whole list.
struct catalogue_change {
    bool same = false;
    bool whole = false;
    std::vector<std::size_t> changed;  // indexes into the new list
    bool reordered = false;
};
catalogue_change compare_catalogues(const std::vector<product>& shown,
                                    const std::vector<product>& fetched);

// What turns a cache holding `held` into one holding `wanted`, in any order: the products of
// `wanted` new or different (pointers into it), and the ids of `held` that `wanted` lacks. None
// when either list gives an id twice.
struct cache_difference {
    std::vector<const product*> put;
    std::vector<std::string> gone;
};
std::optional<cache_difference> difference_of(const std::vector<product>& held,
                                              const std::vector<product>& wanted);

// Whether the two lists hold the same products, as the cache keeps them, in any order: nothing to
// put and nothing gone between them (and neither gives an id twice).
bool same_products_in_any_order(const std::vector<product>& a, const std::vector<product>& b);

}  // namespace kassa
