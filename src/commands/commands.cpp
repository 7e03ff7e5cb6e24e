#include "commands/commands.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/json_reader.hpp"
#include "core/utf8.hpp"
#include "db/catalogue.hpp"
#include "db/parked_receipts.hpp"
#include "db/refunds.hpp"
#include "db/sale_cash.hpp"
#include "db/sales_queue.hpp"
#include "db/schema.hpp"
#include "db/shifts.hpp"
#include "db/upload_schedule.hpp"
#include "records/records.hpp"

namespace kassa {

namespace {

// A named argument that could not be obtained; what() is the full rejection text.
class invalid_args : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The start of every invalid-args text.
std::string invalid_args_prefix(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

// Reads the named argument `key` of command `command` with `read`, or fails with the
// invalid-args text. A value that is not an object has no keys.
template <class Read>
auto argument(const json& args, std::string_view command, std::string_view key, Read read) {
    const std::string prefix = invalid_args_prefix(command, key);
    const json* value = nullptr;
    if (args.is_object()) {
        if (auto it = args.find(key); it != args.end()) {
            value = &*it;
        }
    }
    if (value == nullptr) {
        throw invalid_args(prefix + "command " + std::string(command) + " missing required key " +
                           std::string(key));
    }
    try {
        return read(*value);
    } catch (const read_error& e) {
        throw invalid_args(prefix + e.what());
    }
}

// A named argument that may be left out: absent or null means not given.
template <class Read>
auto optional_argument(const json& args, std::string_view command, std::string_view key, Read read)
    -> std::optional<decltype(read(args))> {
    if (!args.is_object()) {
        return std::nullopt;
    }
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) {
        return std::nullopt;
    }
    return argument(args, command, key, read);
}

std::optional<std::int64_t> optional_limit(const json& args, std::string_view command) {
    return optional_argument(args, command, "limit", read_i64);
}

template <class Records>
json to_json_array(const Records& records) {
    json out = json::array();
    for (const auto& r : records) {
        out.push_back(to_json(r));
    }
    return out;
}

// A failure that is the command's answer as it stands ("unknown path").
class command_failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

command_value run_init_db(const json& /*args*/, command_context& ctx) {
    const auto dir = ctx.app.app_data_dir();
    if (!dir) {
        throw command_failure("unknown path");
    }
    init_db(ctx.db, *dir);
    return nullptr;
}

// The page writes the cache itself: what the host handed it last no longer says what the cache
// holds.
void forget_shown_catalogue(command_context& ctx) noexcept {
    if (ctx.memory != nullptr) {
        ctx.memory->catalogue.forget();
    }
}

command_value run_cache_products(const json& args, command_context& ctx) {
    forget_shown_catalogue(ctx);
    cache_products(ctx.db, argument(args, "cache_products", "products",
                                    [](const json& value) { return read_products(value); }));
    return nullptr;
}

// What reading the `products` array from text came to: the first bad product's text, the first
// failure of the database (each deferred: a failure of the text as a whole comes first).
struct streamed_products {
    bool well_formed = true;
    std::string bad_product;
    std::exception_ptr db_failure;
};

// Reads the products array whose begin `reader` has just returned and writes each product with
// `writer` as soon as it is complete; the writer is opened first.
streamed_products stream_products(json_reader& reader, db_state& db,
                                  std::optional<product_cache_writer>& writer) {
    streamed_products out;
    try {
        writer.emplace(db);
    } catch (...) {
        out.db_failure = std::current_exception();
    }
    const list_reading reading = read_products(reader, [&](const product& p) {
        if (out.db_failure) {
            return;
        }
        try {
            writer->add(p);
        } catch (...) {
            out.db_failure = std::current_exception();
        }
    });
    out.well_formed = reading.well_formed;
    out.bad_product = reading.error;
    return out;
}

// cache_products straight from its argument text: each product is written as soon as it has been
// read, and no tree of the whole list is built. Failures keep the order of the parsed path: text
// that does not parse, then the first bad product, then the database's failure. Anything out of
// the ordinary (text the reader leaves to the parser, `products` given twice or not as an array,
// no `products`) goes the parsed way.
command_value run_cache_products_text(std::string_view text, command_context& ctx) {
    using token = json_reader::token;
    forget_shown_catalogue(ctx);
    std::optional<product_cache_writer> writer;
    const auto parsed_way = [&] {
        writer.reset();  // its transaction would keep the parsed way from writing
        return run_cache_products(json::parse(text), ctx);
    };
    json_reader reader(text);
    if (reader.next() != token::begin_object) {
        return parsed_way();
    }
    std::optional<streamed_products> streamed;
    for (token t = reader.next(); t != token::end_object; t = reader.next()) {
        if (t != token::key) {
            return parsed_way();
        }
        const bool is_products = reader.text() == "products";
        const token value = reader.next();
        if (!is_products) {
            if (!reader.skip_value(value)) {
                return parsed_way();
            }
            continue;
        }
        if (streamed || value != token::begin_array) {
            return parsed_way();
        }
        streamed = stream_products(reader, ctx.db, writer);
        if (!streamed->well_formed) {
            return parsed_way();
        }
    }
    if (reader.next() != token::end || !streamed) {
        return parsed_way();
    }
    if (!streamed->bad_product.empty()) {
        throw invalid_args(invalid_args_prefix("cache_products", "products") +
                           streamed->bad_product);
    }
    if (streamed->db_failure) {
        std::rethrow_exception(streamed->db_failure);
    }
    writer->commit();
    return nullptr;
}

// Written straight from the rows: 10,000 products as a tree of JSON values cost more than a frame.
command_value run_get_products(const json& /*args*/, command_context& ctx) {
    // A product's text takes 300-400 bytes in a usual catalogue. Room for more is only reserved:
    // pages never written are never touched. Growing the text step by step instead copied it
    // several times over and touched twice its size in fresh memory.
    constexpr std::size_t reserved_per_product = 512;
    constexpr std::size_t reserved_at_most = std::size_t{64} << 20U;
    std::string out = "[";
    visit_products(
        ctx.db,
        [&out](const product_view& p) {
            if (out.size() > 1) {
                out += ',';
            }
            append_json(out, p);
        },
        [&out](std::size_t count) {
            out.reserve(2 + std::min(count, reserved_at_most / reserved_per_product) *
                                reserved_per_product);
        });
    out += ']';
    return command_value::written(std::move(out));
}

// A count or number the host gave out: a non-negative integer.
std::uint64_t read_number_given(const json& value) {
    const std::int64_t n = read_i64(value);
    if (n < 0) {
        throw read_error("invalid value: integer `" + std::to_string(n) + "`, expected u64");
    }
    return static_cast<std::uint64_t>(n);
}

product_view view_of(const product& p) {
    return product_view{
        p.id,        p.sku,
        p.name,      p.category,
        p.price,     p.photo_url ? std::optional<std::string_view>(*p.photo_url) : std::nullopt,
        p.updated_at};
}

void append_products(std::string& out, const std::vector<product>& list,
                     const std::vector<std::size_t>* only = nullptr) {
    out += '[';
    const std::size_t count = only != nullptr ? only->size() : list.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += ',';
        }
        append_json(out, view_of(list[only != nullptr ? (*only)[i] : i]));
    }
    out += ']';
}

// The products of a catalogue answer's text, when every one of them is good and the text is read
// without the parser: well-formed UTF-8 without a byte-order mark, an array of product objects.
std::optional<std::vector<product>> read_fetched_products(std::string_view body) {
    if (!utf8::is_valid(body)) {
        return std::nullopt;
    }
    json_reader reader(body);
    if (reader.next() != json_reader::token::begin_array) {
        return std::nullopt;
    }
    std::vector<product> list;
    const list_reading reading = read_products(
        reader, [&list](const product& p) { list.push_back(p); }, true);
    if (!reading.well_formed || !reading.error.empty() ||
        reader.next() != json_reader::token::end) {
        return std::nullopt;
    }
    return list;
}

// Caches `list` unless the cache is known to hold the same products already: over the list the
// cache is known to hold, only the rows that differ are written. The failure's text when it could
// not.
std::optional<std::string> cache_unless_held(command_context& ctx,
                                             const std::vector<product>& list) {
    const shown_catalogue& shown = ctx.memory->catalogue;
    try {
        if (shown.version == 0 || !shown.cached) {
            if (shown.version == 0 && same_products_in_any_order(get_products(ctx.db), list)) {
                return std::nullopt;
            }
            cache_products(ctx.db, list);
            return std::nullopt;
        }
        const std::optional<cache_difference> change = difference_of(shown.products, list);
        if (!change) {
            cache_products(ctx.db, list);
        } else if (!change->put.empty() || !change->gone.empty()) {
            update_cached_products(ctx.db, change->put, change->gone);
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

// take_catalogue_body {body, since}: the catalogue answer kept under `body` (see kept_bodies),
// cached, and what the page needs to show it. `since` is the version of the list the page shows
// (null: none of the host's). Answers {"text"} with the body as it is (made well-formed) when
// it is not a plain list of good products: the page reads such an answer itself, as before.
// Otherwise {"version", "cached", "cacheError"?} and one of "same": true (the page's list
// stands), "products" (the whole list) or "changed" (the products new or different since
// `since`, with "order", the ids in their new order, when those changed).
command_value run_take_catalogue_body(const json& args, command_context& ctx) {
    constexpr std::string_view name = "take_catalogue_body";
    const std::uint64_t id = argument(args, name, "body", read_number_given);
    std::optional<std::uint64_t> since;
    if (args.is_object() && args.contains("since") && !args.at("since").is_null()) {
        since = argument(args, name, "since", read_number_given);
    }
    if (ctx.memory == nullptr) {
        throw command_failure("no kept bodies here");
    }
    std::optional<std::string> body = ctx.memory->bodies.take(id);
    if (!body) {
        throw command_failure("the answer's body is no longer kept");
    }
    shown_catalogue& shown = ctx.memory->catalogue;
    std::optional<std::vector<product>> list = read_fetched_products(*body);
    if (!list) {
        shown.forget();
        return json{{"text", utf8::make_valid(*body)}};
    }
    body.reset();
    const std::optional<std::string> cache_error = cache_unless_held(ctx, *list);
    // The cache now holds `list`, not the list handed out last; should the answer fail to be
    // made, the next catalogue is written whole.
    shown.cached = false;

    catalogue_change change;
    const bool matched = since && shown.version != 0 && *since == shown.version;
    if (matched) {
        change = compare_catalogues(shown.products, *list);
    } else {
        change.whole = true;
    }
    if (!change.same) {
        shown.version = shown.next_version++;
    }
    std::string out = R"({"version":)" + std::to_string(shown.version) + R"(,"cached":)" +
                      (cache_error ? "false" : "true");
    if (cache_error) {
        out += R"(,"cacheError":)" + json(utf8::make_valid(*cache_error)).dump();
    }
    if (change.same) {
        out += R"(,"same":true)";
    } else if (change.whole) {
        out += R"(,"products":)";
        append_products(out, *list);
    } else {
        out += R"(,"changed":)";
        append_products(out, *list, &change.changed);
        if (change.reordered) {
            out += R"(,"order":[)";
            for (std::size_t i = 0; i < list->size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                out += json((*list)[i].id).dump();
            }
            out += ']';
        }
    }
    out += '}';
    shown.products = std::move(*list);
    shown.cached = !cache_error;
    return command_value::written(std::move(out));
}

// The validators kept with the cached catalogue: null, or
// {"pointId": text, "etag": text or null, "lastModified": text or null}.
command_value run_get_catalogue_validators(const json& /*args*/, command_context& ctx) {
    const auto v = get_catalogue_validators(ctx.db);
    if (!v) {
        return nullptr;
    }
    const auto text = [](const std::optional<std::string>& t) {
        return t ? json(utf8::make_valid(*t)) : json(nullptr);
    };
    return json{{"pointId", utf8::make_valid(v->point_id)},
                {"etag", text(v->etag)},
                {"lastModified", text(v->last_modified)}};
}

// `validators`: null forgets them; an object as get_catalogue_validators gives keeps them (a
// missing etag or lastModified is null).
std::optional<catalogue_validators> read_validators(const json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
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

command_value run_set_catalogue_validators(const json& args, command_context& ctx) {
    set_catalogue_validators(
        ctx.db, argument(args, "set_catalogue_validators", "validators", read_validators));
    return nullptr;
}

// insert_pending_sale {sale, header?}: the sale and, when given, its slip's header
// {company, point, cashier}, stored together or not at all.
command_value run_insert_pending_sale(const json& args, command_context& ctx) {
    auto sale = argument(args, "insert_pending_sale", "sale", read_local_sale);
    auto header = optional_argument(args, "insert_pending_sale", "header", read_receipt_header);
    insert_pending_sale(ctx.db, sale, header);
    return nullptr;
}

command_value run_get_pending_sales(const json& args, command_context& ctx) {
    return to_json_array(get_pending_sales(ctx.db, optional_limit(args, "get_pending_sales")));
}

command_value run_mark_sale_synced(const json& args, command_context& ctx) {
    mark_sale_synced(ctx.db, argument(args, "mark_sale_synced", "saleUuid", read_string));
    return nullptr;
}

command_value run_mark_sale_failed(const json& args, command_context& ctx) {
    // saleUuid first, then reason.
    auto sale_uuid = argument(args, "mark_sale_failed", "saleUuid", read_string);
    auto reason = argument(args, "mark_sale_failed", "reason", read_string);
    mark_sale_failed(ctx.db, sale_uuid, reason);
    return nullptr;
}

// {"waiting": n, "failed": n, "oldestTimestamp": text or null}: what the top bar shows.
command_value run_get_queue_summary(const json& /*args*/, command_context& ctx) {
    const queue_summary summary = get_queue_summary(ctx.db);
    json oldest = nullptr;
    if (summary.oldest_timestamp) {
        oldest = utf8::make_valid(*summary.oldest_timestamp);
    }
    return json{{"waiting", summary.waiting},
                {"failed", summary.failed},
                {"oldestTimestamp", std::move(oldest)}};
}

command_value run_get_upload_batch(const json& args, command_context& ctx) {
    auto limit = argument(args, "get_upload_batch", "limit", read_i64);
    auto now = argument(args, "get_upload_batch", "now", read_i64);
    return to_json_array(get_upload_batch(ctx.db, limit, now));
}

command_value run_mark_sale_refused(const json& args, command_context& ctx) {
    auto sale_uuid = argument(args, "mark_sale_refused", "saleUuid", read_string);
    auto reason = argument(args, "mark_sale_refused", "reason", read_string);
    auto now = argument(args, "mark_sale_refused", "now", read_i64);
    mark_sale_refused(ctx.db, sale_uuid, reason, now);
    return nullptr;
}

// ---- the cash desk: amount received and change, shifts ----------------------------------------

json optional_text_json(const std::optional<std::string>& text) {
    return text ? json(utf8::make_valid(*text)) : json(nullptr);
}

template <class T>
json optional_json(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// A named number argument that must be given.
double amount_argument(const json& args, std::string_view command, std::string_view key) {
    return argument(args, command, key, read_f64);
}

// {"received": n, "change": n}
json tender_json(const cash_tender& tender) {
    return json{{"received", tender.received}, {"change", tender.change}};
}

// insert_cash_sale {sale, received, header?}: as insert_pending_sale, with the cash taken.
command_value run_insert_cash_sale(const json& args, command_context& ctx) {
    auto sale = argument(args, "insert_cash_sale", "sale", read_local_sale);
    const double received = amount_argument(args, "insert_cash_sale", "received");
    auto header = optional_argument(args, "insert_cash_sale", "header", read_receipt_header);
    return tender_json(insert_cash_sale(ctx.db, sale, received, header));
}

// The sale as get_pending_sales writes it, with "received" and "change" (null when no amount
// was recorded); null for an unknown sale.
command_value run_get_sale(const json& args, command_context& ctx) {
    const auto found = get_sale(ctx.db, argument(args, "get_sale", "saleUuid", read_string));
    if (!found) {
        return nullptr;
    }
    json out = to_json(found->sale);
    out["received"] = found->cash ? json(found->cash->received) : json(nullptr);
    out["change"] = found->cash ? json(found->cash->change) : json(nullptr);
    return out;
}

json report_json(const shift_report& r) {
    json cashiers = json::array();
    for (const auto& c : r.cashiers) {
        cashiers.push_back(json{{"userId", utf8::make_valid(c.user_id)},
                                {"login", optional_text_json(c.login)},
                                {"sales", c.sales},
                                {"total", c.total}});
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

// `shift`: a closed shift's id; absent or null means the open shift.
command_value run_get_shift_report(const json& args, command_context& ctx) {
    std::optional<std::int64_t> shift;
    if (args.is_object()) {
        if (const auto it = args.find("shift"); it != args.end() && !it->is_null()) {
            shift = argument(args, "get_shift_report", "shift", read_i64);
        }
    }
    return report_json(get_shift_report(ctx.db, shift));
}

command_value run_close_shift(const json& args, command_context& ctx) {
    const auto last_sale_id = argument(args, "close_shift", "lastSaleId", read_i64);
    const double counted = amount_argument(args, "close_shift", "countedCash");
    const auto closed_at = argument(args, "close_shift", "closedAt", read_string);
    return report_json(close_shift(ctx.db, last_sale_id, counted, closed_at));
}

command_value run_set_opening_float(const json& args, command_context& ctx) {
    set_opening_float(ctx.db, amount_argument(args, "set_opening_float", "amount"));
    return nullptr;
}

command_value run_remember_cashier(const json& args, command_context& ctx) {
    auto user_id = argument(args, "remember_cashier", "userId", read_string);
    auto login = argument(args, "remember_cashier", "login", read_string);
    remember_cashier(ctx.db, user_id, login);
    return nullptr;
}

// ---- the shift's receipts and refunds against them --------------------------------------------

// `shift`: a closed shift's id; absent or null means the open shift.
std::optional<std::int64_t> optional_shift(const json& args, std::string_view command) {
    if (args.is_object()) {
        if (const auto it = args.find("shift"); it != args.end() && !it->is_null()) {
            return argument(args, command, "shift", read_i64);
        }
    }
    return std::nullopt;
}

// {"shift", "previousId", "nextId", "receipts": [{"saleUuid", "timestamp", "lines", "total",
// "paymentMethod", "status", "refundOf"}]}, the receipts newest first.
command_value run_list_shift_receipts(const json& args, command_context& ctx) {
    const shift_journal journal =
        list_shift_receipts(ctx.db, optional_shift(args, "list_shift_receipts"));
    json receipts = json::array();
    for (const auto& e : journal.receipts) {
        receipts.push_back(json{{"saleUuid", utf8::make_valid(e.sale_uuid)},
                                {"timestamp", utf8::make_valid(e.timestamp)},
                                {"lines", e.lines},
                                {"total", e.total},
                                {"paymentMethod", utf8::make_valid(e.payment_method)},
                                {"status", utf8::make_valid(e.status)},
                                {"refundOf", optional_text_json(e.refund_of)}});
    }
    return json{{"shift", optional_json(journal.shift)},
                {"previousId", optional_json(journal.previous_id)},
                {"nextId", optional_json(journal.next_id)},
                {"receipts", std::move(receipts)}};
}

// The sale as get_pending_sales writes it, with "refundOf" (null unless it is a refund) and, per
// line in receipt order, "returned" and "left": the quantities already taken back and still
// returnable. null for an unknown sale.
command_value run_get_refundable(const json& args, command_context& ctx) {
    const auto found =
        get_refundable(ctx.db, argument(args, "get_refundable", "saleUuid", read_string));
    if (!found) {
        return nullptr;
    }
    json out = to_json(found->sale);
    out["refundOf"] = optional_text_json(found->refund_of);
    json lines = json::array();
    for (const auto& l : found->lines) {
        json line = to_json(l.line);
        line["returned"] = from_thousandths(l.returned);
        line["left"] = from_thousandths(l.left);
        lines.push_back(std::move(line));
    }
    out["lines"] = std::move(lines);
    return out;
}

// `quantities`: one number per line of the original sale.
std::vector<double> read_quantities(const json& value) {
    if (!value.is_array()) {
        throw read_error("invalid type: " + describe_json(value) + ", expected a sequence");
    }
    std::vector<double> out;
    out.reserve(value.size());
    for (const auto& q : value) {
        out.push_back(read_f64(q));
    }
    return out;
}

// The refund's own identity: {saleUuid, timestamp, userId, deviceId, pointId}, all text.
refund_request read_refund_identity(const json& value) {
    if (!value.is_object()) {
        throw read_error("invalid type: " + describe_json(value) + ", expected struct Refund");
    }
    refund_request out;
    for (const auto& [key, into] :
         {std::pair{"saleUuid", &out.refund_uuid}, std::pair{"timestamp", &out.timestamp},
          std::pair{"userId", &out.user_id}, std::pair{"deviceId", &out.device_id},
          std::pair{"pointId", &out.point_id}}) {
        const auto it = value.find(key);
        if (it == value.end()) {
            throw read_error(std::string("missing field `") + key + "`");
        }
        *into = read_string(*it);
    }
    return out;
}

// insert_refund {refund: {saleUuid, timestamp, userId, deviceId, pointId}, saleUuid, quantities,
// header?} -> the refund sale as queued (with its slip's header, when given).
command_value run_insert_refund(const json& args, command_context& ctx) {
    constexpr std::string_view name = "insert_refund";
    refund_request request = argument(args, name, "refund", read_refund_identity);
    request.sale_uuid = argument(args, name, "saleUuid", read_string);
    request.quantities = argument(args, name, "quantities", read_quantities);
    request.header = optional_argument(args, name, "header", read_receipt_header);
    return to_json(insert_refund(ctx.db, request));
}

// A receipt to park: a record with at least one line, each of a quantity above 0.
parked_receipt read_receipt_to_park(const json& value) {
    parked_receipt receipt = read_parked_receipt(value);
    if (receipt.lines.empty()) {
        throw read_error("a parked receipt needs at least one line");
    }
    for (const auto& line : receipt.lines) {
        if (!(line.qty > 0)) {
            throw read_error("the quantity of `" + line.product_id + "` must be above 0");
        }
    }
    return receipt;
}

// What the list shows of the new receipt.
command_value run_park_receipt(const json& args, command_context& ctx) {
    return to_json(
        park_receipt(ctx.db, argument(args, "park_receipt", "receipt", read_receipt_to_park)));
}

command_value run_list_parked_receipts(const json& args, command_context& ctx) {
    return to_json_array(list_parked_receipts(
        ctx.db, argument(args, "list_parked_receipts", "pointId", read_string)));
}

// pointId, id, then `replacement` (absent or null: none), the receipt parked in its place.
command_value run_take_parked_receipt(const json& args, command_context& ctx) {
    auto point_id = argument(args, "take_parked_receipt", "pointId", read_string);
    auto id = argument(args, "take_parked_receipt", "id", read_i64);
    std::optional<parked_receipt> replacement;
    if (const auto it = args.find("replacement"); it != args.end() && !it->is_null()) {
        replacement = argument(args, "take_parked_receipt", "replacement", read_receipt_to_park);
    }
    return to_json(take_parked_receipt(ctx.db, point_id, id, replacement));
}

// Failure texts may quote input (the JSON parser quotes the bytes it choked on); the page must
// receive them as valid UTF-8, so anything else becomes U+FFFD.
// The last resort builds a null value, which cannot throw.
// NOLINTNEXTLINE(bugprone-exception-escape)
outcome failure_noexcept(std::string_view text) noexcept {
    try {
        return outcome::failure(utf8::make_valid(text));
    } catch (...) {
        return outcome{false, json(), {}};
    }
}

outcome to_outcome(command_value value) {
    if (!value.text.empty()) {
        return outcome::success_text(std::move(value.text));
    }
    return outcome::success(std::move(value.value));
}

}  // namespace

const std::array<command, 25> command_table{{
    {"init_db", run_init_db},
    {"cache_products", run_cache_products, run_cache_products_text},
    {"get_products", run_get_products},
    {"insert_pending_sale", run_insert_pending_sale},
    {"get_pending_sales", run_get_pending_sales},
    {"mark_sale_synced", run_mark_sale_synced},
    {"mark_sale_failed", run_mark_sale_failed},
    {"get_queue_summary", run_get_queue_summary},
    {"get_upload_batch", run_get_upload_batch},
    {"mark_sale_refused", run_mark_sale_refused},
    {"get_catalogue_validators", run_get_catalogue_validators},
    {"set_catalogue_validators", run_set_catalogue_validators},
    {"insert_cash_sale", run_insert_cash_sale},
    {"get_sale", run_get_sale},
    {"get_shift_report", run_get_shift_report},
    {"close_shift", run_close_shift},
    {"set_opening_float", run_set_opening_float},
    {"remember_cashier", run_remember_cashier},
    {"park_receipt", run_park_receipt},
    {"list_parked_receipts", run_list_parked_receipts},
    {"take_parked_receipt", run_take_parked_receipt},
    {"take_catalogue_body", run_take_catalogue_body},
    {"list_shift_receipts", run_list_shift_receipts},
    {"get_refundable", run_get_refundable},
    {"insert_refund", run_insert_refund},
}};

const command* find_command(std::string_view name) noexcept {
    const auto* it = std::find_if(command_table.begin(), command_table.end(),
                                  [&](const command& c) { return c.name == name; });
    return it == command_table.end() ? nullptr : &*it;
}

std::optional<outcome> dispatch_command(std::string_view name, const json& args,
                                        const app_handle& app, db_state& db,
                                        command_memory* memory) noexcept {
    const command* found = find_command(name);
    if (found == nullptr) {
        return std::nullopt;
    }
    try {
        command_context ctx{app, db, memory};
        return to_outcome(found->run(args, ctx));
    } catch (const std::exception& e) {
        return failure_noexcept(e.what());
    } catch (...) {
        return failure_noexcept("unexpected failure");
    }
}

bool command_reads_text(std::string_view name) noexcept {
    const command* found = find_command(name);
    return found != nullptr && found->run_text != nullptr;
}

std::optional<outcome> dispatch_command(std::string_view name, json_text args,
                                        const app_handle& app, db_state& db,
                                        command_memory* memory) noexcept {
    const command* found = find_command(name);
    if (found == nullptr) {
        return std::nullopt;
    }
    try {
        if (found->run_text != nullptr) {
            command_context ctx{app, db, memory};
            return to_outcome(found->run_text(args.text, ctx));
        }
        return dispatch_command(name, json::parse(args.text), app, db, memory);
    } catch (const std::exception& e) {
        return failure_noexcept(e.what());
    } catch (...) {
        return failure_noexcept("unexpected failure");
    }
}

}  // namespace kassa
