#pragma once

#include <optional>
#include <string>

#include "db/db_state.hpp"
#include "records/records.hpp"

namespace kassa {

// What a printed slip shows beyond the sale itself, kept beside it (table `receipt_headers`) so
// that the slip can be printed again after a restart exactly as it was.
struct receipt_header {
    std::string company;
    std::string point;
    std::string cashier;
};

// Stores (or replaces) the header of a sale's slip.
void save_receipt_header(db_state& state, const std::string& sale_uuid,
                         const receipt_header& header);

struct stored_receipt {
    local_sale sale;
    std::optional<receipt_header> header;  // none when the sale was never printed
    // The cash handed over and the change, when they were entered (table `sale_cash`).
    std::optional<double> received;
    std::optional<double> change;
    // On a refund, the sale it refunds (table `sale_refunds`).
    std::optional<std::string> refund_of;
    // The login the sale's cashier signed in with, when known (table `cashiers`).
    std::optional<std::string> cashier_login;
};

// The sale with its lines, its slip's header, its cash and its cashier's login: the one named, or
// with no name the last sale recorded. The side tables are read when they exist. std::nullopt when
// there is no such sale. Throws sqlite::error.
std::optional<stored_receipt> load_receipt(db_state& state,
                                           const std::optional<std::string>& sale_uuid);

}  // namespace kassa
