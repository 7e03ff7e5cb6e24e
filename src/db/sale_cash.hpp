#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/money.hpp"
#include "db/db_state.hpp"
#include "db/sqlite.hpp"
#include "records/records.hpp"

namespace kassa {

// The cash a cashier took for a sale and the change given back, kept beside the sale in the side
// table `sale_cash` (one row per sale that had an amount received). The sale itself, its row in
// `sales` and what is uploaded, is the same as any other sale's. Failures throw sqlite::error.

// Amounts the till takes in (received, counted, float): from 0 up to this, in som.
inline constexpr double max_cash_amount = money::max_som;

// Fails with "<what>: ..." unless the amount is a number from 0 to max_cash_amount; the amount
// in tyiyn.
money::tyiyn check_cash_amount(double amount, const std::string& what);

struct cash_tender {
    double received = 0;
    double change = 0;
};

// Creates the side table if it is missing; run by init_db.
void create_sale_cash(sqlite::connection& conn);

// Stores the sale as insert_pending_sale does (its slip's header with it) and, in the same
// transaction, its amount received and change. A total beyond the money range, or a received amount
// below the total (compared in tyiyn), stores nothing and fails ("Итого: ...", "Не хватает <n>
// сом"). The side row cannot cost the sale: if writing it fails, the sale is committed without it.
// Returns the amounts (change = received - total, in tyiyn).
cash_tender insert_cash_sale(db_state& state, const local_sale& sale, double received,
                             const std::optional<receipt_header>& header = std::nullopt);

// One stored sale with its lines and, when one was recorded, its amount received and change:
// what a receipt is printed from. std::nullopt for an unknown sale.
struct stored_sale {
    local_sale sale;
    std::optional<cash_tender> cash;
};
std::optional<stored_sale> get_sale(db_state& state, const std::string& sale_uuid);

}  // namespace kassa
