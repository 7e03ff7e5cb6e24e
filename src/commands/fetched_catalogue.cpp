/*
 * Works out, by product id, what separates two product lists. Both comparisons build on
 * index_by_id and give up on matching when an id repeats; compare_catalogues also tracks order,
 * while difference_of ignores it.
 */
#include "commands/fetched_catalogue.hpp"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace kassa {

namespace {

// The index of each product by id; none when an id is given twice.
std::optional<std::unordered_map<std::string_view, std::size_t>> index_by_id(
    const std::vector<product>& list) {
    // The keys are views into the products' ids, so the list must stay alive and unchanged while
    // the index is used.
    std::unordered_map<std::string_view, std::size_t> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!out.emplace(list[i].id, i).second) {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

catalogue_change compare_catalogues(const std::vector<product>& shown,
                                    const std::vector<product>& fetched) {
    catalogue_change out;
    // Tested before the ids, so equal lists count as the same even when an id repeats in them.
    if (shown == fetched) {
        out.same = true;
        return out;
    }
    const auto old_index = index_by_id(shown);
    if (!old_index || !index_by_id(fetched)) {
        out.whole = true;
        return out;
    }
    // Unequal sizes settle this at once, which also keeps shown[i] below within range. From [A, B]
    // to [A], changed stays empty and only this flag tells of the removal.
    out.reordered = shown.size() != fetched.size();
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        const product& p = fetched[i];
        if (!out.reordered && shown[i].id != p.id) {
            out.reordered = true;
        }
        const auto it = old_index->find(p.id);
        if (it == old_index->end() || shown[it->second] != p) {
            out.changed.push_back(i);
        }
    }
    return out;
}

std::optional<cache_difference> difference_of(const std::vector<product>& held,
                                              const std::vector<product>& wanted) {
    const auto old_index = index_by_id(held);
    const auto new_index = index_by_id(wanted);
    if (!old_index || !new_index) {
        return std::nullopt;
    }
    cache_difference out;
    for (const product& p : wanted) {
        const auto it = old_index->find(p.id);
        if (it == old_index->end() || held[it->second] != p) {
            // Points into `wanted`, which must outlive the result; the ids in `gone` are copies.
            out.put.push_back(&p);
        }
    }
    for (const product& p : held) {
        if (!new_index->contains(p.id)) {
            out.gone.push_back(p.id);
        }
    }
    return out;
}

bool same_products_in_any_order(const std::vector<product>& a, const std::vector<product>& b) {
    const std::optional<cache_difference> change = difference_of(a, b);
    // A repeated id yields no difference at all, so even identical lists then compare as false.
    return change && change->put.empty() && change->gone.empty();
}

}  // namespace kassa
