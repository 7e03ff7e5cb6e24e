#include "records/till.hpp"

#include <utility>

#include "core/utf8.hpp"

namespace kassa {

namespace {

json optional_text_json(const std::optional<std::string>& text) {
    return text ? json(utf8::make_valid(*text)) : json(nullptr);
}

template <class T>
json optional_json(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

catalogue_validators read_catalogue_validators(const json& value) {
    if (!value.is_object()) {
        throw read_error("invalid type: " + describe_json(value) +
                         ", expected struct CatalogueValidators");
    }
    const auto field = [&value](const char* key) -> const json* {
        const auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    };
    const json* point = field("pointId");
    if (point == nullptr) {
        throw read_error("missing field `pointId`");
    }
    catalogue_validators v;
    v.point_id = read_string(*point);
    for (const auto& [key, into] :
         {std::pair{"etag", &v.etag}, std::pair{"lastModified", &v.last_modified}}) {
        if (const json* f = field(key); f != nullptr && !f->is_null()) {
            *into = read_string(*f);
        }
    }
    return v;
}

json to_json(const cash_tender& tender) {
    return json{{"received", tender.received}, {"change", tender.change}};
}

json to_json(const stored_sale& sale) {
    json out = to_json(sale.sale);
    out["received"] = sale.cash ? json(sale.cash->received) : json(nullptr);
    out["change"] = sale.cash ? json(sale.cash->change) : json(nullptr);
    return out;
}

json to_json(const queue_summary& summary) {
    return json{{"waiting", summary.waiting},
                {"failed", summary.failed},
                {"oldestTimestamp", optional_text_json(summary.oldest_timestamp)}};
}

json to_json(const cashier_total& cashier) {
    return json{{"userId", utf8::make_valid(cashier.user_id)},
                {"login", optional_text_json(cashier.login)},
                {"sales", cashier.sales},
                {"total", cashier.total}};
}

json to_json(const shift_report& r) {
    json cashiers = json::array();
    for (const auto& c : r.cashiers) {
        cashiers.push_back(to_json(c));
    }
    return json{{"id", optional_json(r.id)},
                {"openedAt", optional_text_json(r.opened_at)},
                {"closedAt", optional_text_json(r.closed_at)},
                {"lastSaleId", r.last_sale_id},
                {"sales", r.sales},
                {"cashTotal", r.cash_total},
                {"cardTotal", r.card_total},
                {"total", r.total},
                {"openingFloat", r.opening_float},
                {"expectedCash", r.expected_cash},
                {"pending", r.pending},
                {"failed", r.failed},
                {"cashiers", std::move(cashiers)},
                {"countedCash", optional_json(r.counted_cash)},
                {"difference", optional_json(r.difference)},
                {"previousId", optional_json(r.previous_id)},
                {"nextId", optional_json(r.next_id)}};
}

json to_json(const catalogue_validators& v) {
    return json{{"pointId", utf8::make_valid(v.point_id)},
                {"etag", optional_text_json(v.etag)},
                {"lastModified", optional_text_json(v.last_modified)}};
}

}  // namespace kassa
