/*
 * Turns till records such as shift reports, journals, cash details and refundable sales into JSON,
 * and reads the catalogue validators back from it. Larger writers are built from smaller ones: a
 * report embeds its cashiers, a journal its entries, and a refundable sale extends the JSON of the
 * sale it wraps. Optional values are written as null, so their keys are present either way. Texts
 * that the writers here add themselves pass through utf8::make_valid first, because the JSON
 * library refuses to dump malformed UTF-8.
 */
#include "records/till.hpp"

#include <utility>

#include "core/utf8.hpp"

namespace kassa {

namespace {

// Absence is what makes null: a text that is present but empty is still written as a string.
json optional_text_json(const std::optional<std::string>& text) {
    return text ? json(utf8::make_valid(*text)) : json(nullptr);
}

// Tests presence and not the value, so a counted cash of 0 is written as 0 and stays distinct from
// cash that was not counted.
template <class T>
json optional_json(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

// Accepts the object form only, unlike the readers built on read_record, which also take an array
// of values. `pointId` is required, and null there fails as an invalid type.
catalogue_validators read_catalogue_validators(const json& value) {
    if (!value.is_object()) {
        throw read_error("invalid type: " + describe_json(value) +
                         ", expected struct CatalogueValidators");
    }
    // Returns a pointer into `value`, or nullptr for a missing key, so that a missing key and an
    // explicit null can be told apart without copying.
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
    // Both validators are optional: missing and null are treated alike and leave the member
    // untouched, while any other non-string throws.
    for (const auto& [key, into] :
         {std::pair{"etag", &v.etag}, std::pair{"lastModified", &v.last_modified}}) {
        if (const json* f = field(key); f != nullptr && !f->is_null()) {
            *into = read_string(*f);
        }
    }
    return v;
}

// A braced list made up of pairs that start with a string becomes a JSON object, not an array; the
// other writers here rely on this too.
json to_json(const cash_tender& tender) {
    return json{{"received", tender.received}, {"change", tender.change}};
}

json to_json(const stored_sale& sale) {
    // Starts from the wrapped sale's JSON and adds two keys. Both come from the one optional
    // `cash`, so they are either both numbers or both null.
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
    // Built beforehand so that each cashier goes through its own writer, in the report's order;
    // without cashiers it stays an empty array, not null.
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
                {"refunds", r.refunds},
                {"cashRefunds", r.cash_refunds},
                {"cardRefunds", r.card_refunds},
                {"firstReceipt", utf8::make_valid(r.first_receipt)},
                {"lastReceipt", utf8::make_valid(r.last_receipt)},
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

// Dividing by 1000.0 keeps the fraction: 1500 gives 1.5 and 250 gives 0.25.
double from_thousandths(quantity::thousandths thousandths) noexcept {
    return static_cast<double>(thousandths) / 1000.0;
}

json to_json(const refundable_sale& sale) {
    json out = to_json(sale.sale);
    out["refundOf"] = optional_text_json(sale.refund_of);
    json lines = json::array();
    for (const auto& l : sale.lines) {
        json line = to_json(l.line);
        // Both quantities are converted from thousandths, putting them in the same whole units as
        // a plain number: 2000 returned is written as 2.0.
        line["returned"] = from_thousandths(l.returned);
        line["left"] = from_thousandths(l.left);
        lines.push_back(std::move(line));
    }
    // Assigning to the key replaces any `lines` the sale's own JSON brought along, so readers see
    // one array, with the returned and remaining quantities in it.
    out["lines"] = std::move(lines);
    return out;
}

json to_json(const journal_entry& e) {
    return json{{"saleUuid", utf8::make_valid(e.sale_uuid)},
                {"timestamp", utf8::make_valid(e.timestamp)},
                {"lines", e.lines},
                {"total", e.total},
                {"paymentMethod", utf8::make_valid(e.payment_method)},
                {"status", utf8::make_valid(e.status)},
                {"refundOf", optional_text_json(e.refund_of)}};
}

json to_json(const shift_journal& journal) {
    json receipts = json::array();
    for (const auto& e : journal.receipts) {
        receipts.push_back(to_json(e));
    }
    return json{{"shift", optional_json(journal.shift)},
                {"previousId", optional_json(journal.previous_id)},
                {"nextId", optional_json(journal.next_id)},
                {"receipts", std::move(receipts)}};
}

json to_json(const catalogue_validators& v) {
    return json{{"pointId", utf8::make_valid(v.point_id)},
                {"etag", optional_text_json(v.etag)},
                {"lastModified", optional_text_json(v.last_modified)}};
}

}  // namespace kassa
