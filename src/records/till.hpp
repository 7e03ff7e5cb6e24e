#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "records/records.hpp"

namespace kassa {

// What the till reports beside the sales themselves: the cash taken for a sale, what waits in the
// upload queue, a shift's figures and the validators kept with the cached catalogue. The db layer
// reads and writes them; the commands answer with their JSON forms below.

// The cash a cashier took for a sale and the change given back.
struct cash_tender {
    double received = 0;
    double change = 0;
};

// One stored sale with its lines and, when one was recorded, its amount received and change:
// what a receipt is printed from.
struct stored_sale {
    local_sale sale;
    std::optional<cash_tender> cash;
};

// What waits in the queue: the "pending" and "failed" sales together, how many of them failed,
// and the earliest `timestamp` among them (std::nullopt when nothing waits).
struct queue_summary {
    std::int64_t waiting = 0;
    std::int64_t failed = 0;
    std::optional<std::string> oldest_timestamp;
};

struct cashier_total {
    std::string user_id;
    std::optional<std::string> login;  // as the cashier signed in, when known
    std::int64_t sales = 0;
    double total = 0;
};

struct shift_report {
    std::optional<std::int64_t> id;        // the closed shift; std::nullopt: the open one
    std::optional<std::string> opened_at;  // the previous close, or the first sale's time
    std::optional<std::string> closed_at;  // closed shifts
    std::int64_t after_sale_id = 0;        // the shift holds the sales with
    std::int64_t last_sale_id = 0;         // after_sale_id < id <= last_sale_id
    std::int64_t sales = 0;
    double cash_total = 0;
    double card_total = 0;
    double total = 0;  // every sale, whatever its payment method
    double opening_float = 0;
    double expected_cash = 0;                 // opening float + cash sales
    std::int64_t pending = 0;                 // of the shift's sales, those waiting for upload
    std::int64_t failed = 0;                  // and those whose upload failed (now)
    std::vector<cashier_total> cashiers;      // in user id order
    std::optional<double> counted_cash;       // closed shifts
    std::optional<double> difference;         // counted - expected: > 0 surplus, < 0 shortage
    std::optional<std::int64_t> previous_id;  // the closed shift before this one
    std::optional<std::int64_t> next_id;      // the closed shift after this one
};

// The validators of the back office's answer that the cached catalogue came from: the sales point
// it belongs to, and the answer's ETag and Last-Modified as given (each optional).
struct catalogue_validators {
    std::string point_id;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    bool operator==(const catalogue_validators&) const = default;
};

// `pointId` (text), `etag` and `lastModified` (text; missing or null: none); other keys are
// ignored. Throws read_error.
catalogue_validators read_catalogue_validators(const json& value);

// Writers. Texts that come from the database are made valid UTF-8.
// {"received": n, "change": n}
json to_json(const cash_tender& tender);
// The sale as to_json(local_sale) writes it, with "received" and "change" (null when no amount
// was recorded).
json to_json(const stored_sale& sale);
// {"waiting": n, "failed": n, "oldestTimestamp": text or null}: what the top bar shows.
json to_json(const queue_summary& summary);
// {"userId", "login", "sales", "total"}
json to_json(const cashier_total& cashier);
// Every field but after_sale_id, in declaration order, camel-cased; null for what is not there.
json to_json(const shift_report& report);
// {"pointId": text, "etag": text or null, "lastModified": text or null}
json to_json(const catalogue_validators& v);

}  // namespace kassa
