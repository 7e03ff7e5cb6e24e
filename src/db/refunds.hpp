#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/money.hpp"
#include "db/db_state.hpp"
#include "db/sqlite.hpp"
#include "records/records.hpp"
#include "records/till.hpp"

namespace kassa {

// Goods taken back against a receipt of this desk.
//
// A refund is a sale of its own: a new sale_uuid, the original's payment method, the returned
// quantities as negative `qty` at the original unit prices and a negative total, queued and
// uploaded like every sale. What ties it to the sale it refunds stays here, in two side tables
// (created with IF NOT EXISTS by init_db): `sale_refunds`, one row per refund naming the original
// sale, and `refund_lines`, per original sale, line (its place in the receipt, from 0) and refund
// the quantity returned in whole thousandths. Quantities are compared in thousandths, never as
// floats, and what can still be returned is read in the transaction that records the refund, so
// that refunds of one line together never exceed what was sold.
//
// Failures throw sqlite::error, with a text for the cashier where the refund is refused.

// Creates the side tables if they are missing; run by init_db.
void create_refund_tables(sqlite::connection& conn);

// The sale with what can still be returned of each line (see refundable_sale); std::nullopt for an
// unknown sale.
std::optional<refundable_sale> get_refundable(db_state& state, const std::string& sale_uuid);

// What the page gives for a refund: the new sale's identity and who records it.
struct refund_request {
    std::string refund_uuid;
    std::string timestamp;
    std::string user_id;
    std::string device_id;
    std::string point_id;
    std::string sale_uuid;                 // the original sale
    std::vector<double> quantities;        // per line of the original, in receipt order; 0: none
    std::optional<receipt_header> header;  // of the refund's slip, stored with it
};

// Records the refund in one transaction: reads what each line can still give back, refuses any
// excess (nothing is stored then), writes the refund sale into the queue ("pending"), its link,
// its lines and its slip's header. Refused: an unknown sale, a refund of a refund, a quantity list
// that does not match the sale's lines, a negative quantity, nothing to return, more than is left
// on a line. Returns the queued refund sale.
local_sale insert_refund(db_state& state, const refund_request& request);

// The journal (see shift_journal) of the open shift (std::nullopt) or of the closed shift `id`,
// its receipts newest first; an unknown id fails with "Смена <id> не найдена".
shift_journal list_shift_receipts(db_state& state, std::optional<std::int64_t> id);

// The original of a refund, read with the connection in hand; std::nullopt for a sale that is not
// a refund (or a file without the side table).
std::optional<std::string> refund_of(sqlite::connection& conn, const std::string& sale_uuid);

}  // namespace kassa
