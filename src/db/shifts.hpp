#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/sqlite.hpp"

namespace kassa {

// Shifts: the till's figures from one close to the next, and the closes themselves.
//
// Which shift a sale is in is decided by its row number in `sales` (the AUTOINCREMENT key, which
// only ever grows), never by a time: a closed shift holds the sales after the previous closed
// shift's last sale up to its own last sale, and the open shift holds every sale after the last
// closed shift's. Before the first close, the open shift holds the sales made since the shift
// tables came: a file that already held sales then (an upgrade) begins after the last of them. A
// clock set back or forward changes the times shown, not which shift a sale is counted in, and
// every sale is in exactly one shift.
//
// Tables (created with IF NOT EXISTS by init_db): `shifts`, the closed shifts with their figures,
// the cash counted and the difference; `shift_float`, the opening float of the shift that follows
// a closed shift (0 for the first shift); `cashiers`, the login each cashier signed in with;
// `sale_tally`, per 1,024 sales (block) and cashier the count and sums, kept for the blocks that
// can no longer change, so that a report over a long shift reads the tally instead of every sale;
// `shift_origin`, the last sale made before the shift tables were created (none: 0).
// Each call opens its own connection; failures throw sqlite::error.

inline constexpr std::int64_t tally_block_sales = 1024;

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

// Creates the tables if they are missing (noting, the first time, the last sale already made)
// and brings the tally up to date; run by init_db.
void create_shift_tables(sqlite::connection& conn);

// The open shift's report (`id` std::nullopt) or the closed shift `id`'s; an unknown id fails
// with "Смена <id> не найдена". Reads only.
shift_report get_shift_report(db_state& state, std::optional<std::int64_t> id);

// Closes the open shift through sale `last_sale_id` (the last sale its report showed) with the
// cash counted in the drawer, at `closed_at` (the page's clock, shown only), in one transaction,
// and returns the closed shift's report. Fails, closing nothing, when the amount is out of range,
// when the shift holds no sale up to `last_sale_id` ("В смене нет продаж"; also a second close
// of the same report) or when there is no such sale yet.
shift_report close_shift(db_state& state, std::int64_t last_sale_id, double counted_cash,
                         const std::string& closed_at);

// Sets the open shift's opening float; only before its first sale ("Смена уже начата...").
void set_opening_float(db_state& state, double amount);

// Records the login a cashier signed in with, for the report's totals per cashier.
void remember_cashier(db_state& state, const std::string& user_id, const std::string& login);

}  // namespace kassa
