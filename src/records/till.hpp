#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/money.hpp"
#include "records/records.hpp"

namespace kassa {

// What the till reports beside the sales themselves: the cash taken for a sale, what waits in the
// upload queue, a shift's figures, its journal of receipts, what a sale has left to refund, and
// the validators kept with the cached catalogue. The db layer reads and writes them; the commands
// answer with their JSON forms below.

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
    std::int64_t sales = 0;            // refunds not counted
    double total = 0;                  // net of refunds
};

struct shift_report {
    std::optional<std::int64_t> id;        // the closed shift; std::nullopt: the open one
    std::optional<std::string> opened_at;  // the previous close, or the first sale's time
    std::optional<std::string> closed_at;  // closed shifts
    std::int64_t after_sale_id = 0;        // the shift holds the sales with
    std::int64_t last_sale_id = 0;         // after_sale_id < id <= last_sale_id
    std::int64_t sales = 0;                // refunds not counted
    double cash_total = 0;                 // net: cash sales less cash refunds
    double card_total = 0;                 // net: card sales less card refunds
    double total = 0;                      // net, every sale and refund whatever its payment method
    std::int64_t refunds = 0;              // the refunds recorded in the shift
    double cash_refunds = 0;               // paid back in cash (a positive amount)
    double card_refunds = 0;               // paid back to cards (a positive amount)
    // The short numbers of the shift's first and last receipts; empty for a shift without any.
    std::string first_receipt;
    std::string last_receipt;
    double opening_float = 0;
    double expected_cash = 0;                 // opening float + cash sales - cash refunds
    std::int64_t pending = 0;                 // of the shift's sales, those waiting for upload
    std::int64_t failed = 0;                  // and those whose upload failed (now)
    std::vector<cashier_total> cashiers;      // in user id order
    std::optional<double> counted_cash;       // closed shifts
    std::optional<double> difference;         // counted - expected: > 0 surplus, < 0 shortage
    std::optional<std::int64_t> previous_id;  // the closed shift before this one
    std::optional<std::int64_t> next_id;      // the closed shift after this one
};

// The quantity of `thousandths` as the double on the wire.
double from_thousandths(quantity::thousandths thousandths) noexcept;

// A line of a sold receipt with what refunds took back of it.
struct refundable_line {
    cart_line line;                      // as sold
    quantity::thousandths returned = 0;  // taken back by earlier refunds
    quantity::thousandths left = 0;      // that can still be returned (0 for qty <= 0)
};

// A stored sale with what can still be returned of each line.
struct refundable_sale {
    local_sale sale;                       // the original, lines included
    std::optional<std::string> refund_of;  // set when the sale is itself a refund
    std::vector<refundable_line> lines;    // in receipt order
};

// One line of the journal: a receipt of a shift.
struct journal_entry {
    std::string sale_uuid;
    std::string timestamp;
    std::int64_t lines = 0;
    double total = 0;
    std::string payment_method;
    std::string status;                    // "pending", "synced" or "failed"
    std::optional<std::string> refund_of;  // set on a refund: the original's sale_uuid
};

// A shift's receipts, and the closed shifts on either side of it.
struct shift_journal {
    std::optional<std::int64_t> shift;        // the closed shift; std::nullopt: the open one
    std::optional<std::int64_t> previous_id;  // the closed shift before it
    std::optional<std::int64_t> next_id;      // the closed shift after it
    std::vector<journal_entry> receipts;      // newest first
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
// The sale as to_json(local_sale) writes it, with "refundOf" (null unless it is a refund) and, per
// line in receipt order, "returned" and "left": the quantities already taken back and still
// returnable.
json to_json(const refundable_sale& sale);
// {"saleUuid", "timestamp", "lines", "total", "paymentMethod", "status", "refundOf"}
json to_json(const journal_entry& entry);
// {"shift", "previousId", "nextId", "receipts": [...]}, the receipts newest first.
json to_json(const shift_journal& journal);
// {"pointId": text, "etag": text or null, "lastModified": text or null}
json to_json(const catalogue_validators& v);

}  // namespace kassa
