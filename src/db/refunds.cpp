#include "db/refunds.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/money.hpp"
#include "db/receipts.hpp"
#include "db/sales_queue.hpp"

namespace kassa {

namespace {

// The short number printed on the slip and shown in the journal.
std::string short_of(const std::string& sale_uuid) {
    return sale_uuid.substr(0, 8);
}

// Per line of the original (its place, from 0), the thousandths returned by its refunds so far.
std::vector<std::int64_t> returned_so_far(sqlite::connection& conn, const std::string& sale_uuid,
                                          std::size_t lines) {
    std::vector<std::int64_t> out(lines, 0);
    auto stmt =
        conn.prepare("SELECT line, SUM(qty) FROM refund_lines WHERE sale_uuid = ?1 GROUP BY line");
    stmt.bind_all(sale_uuid);
    while (stmt.step()) {
        const std::int64_t line = stmt.integer(0);
        if (line >= 0 && static_cast<std::size_t>(line) < lines) {
            out[static_cast<std::size_t>(line)] = stmt.integer(1);
        }
    }
    return out;
}

std::optional<refundable_sale> read_refundable(sqlite::connection& conn,
                                               const std::string& sale_uuid) {
    auto sale = read_sale(conn, sale_uuid);
    if (!sale) {
        return std::nullopt;
    }
    refundable_sale out;
    out.refund_of = refund_of(conn, sale_uuid);
    const auto returned = returned_so_far(conn, sale_uuid, sale->lines.size());
    for (std::size_t i = 0; i < sale->lines.size(); ++i) {
        refundable_line line{sale->lines[i], returned[i], 0};
        // A quantity beyond any line's (or not a number) gives nothing back.
        const quantity::thousandths sold = quantity::to_thousandths(line.line.qty).value_or(0);
        // Only goods sold can come back: nothing of a refund, nothing of a line of 0 or less.
        if (!out.refund_of && sold > 0) {
            line.left = std::max<std::int64_t>(0, sold - line.returned);
        }
        out.lines.push_back(std::move(line));
    }
    out.sale = std::move(*sale);
    return out;
}

// The amount of `thousandths` at `unit_price`, in whole tyiyn, rounded once from the product.
std::optional<money::tyiyn> line_amount(double unit_price, quantity::thousandths thousandths) {
    return money::to_tyiyn(unit_price * from_thousandths(thousandths));
}

struct shift_range {
    std::int64_t after = 0;
    std::int64_t last = 0;
};

}  // namespace

void create_refund_tables(sqlite::connection& conn) {
    // Keyed for the two look-ups: a refund's original by the refund, and what the refunds of a
    // sale took back of each line by the sale (so neither needs an index of its own).
    conn.execute_batch(
        "CREATE TABLE IF NOT EXISTS sale_refunds (refund_uuid TEXT PRIMARY KEY, sale_uuid TEXT "
        "NOT NULL, created TEXT NOT NULL) WITHOUT ROWID;\n"
        "CREATE TABLE IF NOT EXISTS refund_lines (sale_uuid TEXT NOT NULL, line INTEGER NOT NULL, "
        "refund_uuid TEXT NOT NULL, qty INTEGER NOT NULL, PRIMARY KEY (sale_uuid, line, "
        "refund_uuid)) WITHOUT ROWID;");
}

std::optional<std::string> refund_of(sqlite::connection& conn, const std::string& sale_uuid) {
    auto stmt = conn.prepare("SELECT sale_uuid FROM sale_refunds WHERE refund_uuid = ?1");
    stmt.bind_all(sale_uuid);
    if (!stmt.step()) {
        return std::nullopt;
    }
    return stmt.text(0);
}

std::optional<refundable_sale> get_refundable(db_state& state, const std::string& sale_uuid) {
    auto conn = open_connection(state);
    // One read snapshot for the sale and its refunds.
    sqlite::transaction tx(conn);
    auto out = read_refundable(conn, sale_uuid);
    tx.commit();
    return out;
}

namespace {

// Refuses a refund against `original` (the sale numbered `number`) that cannot be recorded at all.
void check_refundable(const std::optional<refundable_sale>& original, const refund_request& request,
                      const std::string& number) {
    if (!original) {
        throw sqlite::error("Чек " + number + " не найден");
    }
    if (original->refund_of) {
        throw sqlite::error("Чек " + number + " — возврат: по нему вернуть нельзя");
    }
    if (request.quantities.size() != original->lines.size()) {
        throw sqlite::error("В чеке " + number + " " + std::to_string(original->lines.size()) +
                            " строк, а количеств " + std::to_string(request.quantities.size()));
    }
}

// The refund sale as the page names it, paid back the way the original was paid, without lines.
local_sale refund_sale_of(const refund_request& request, const refundable_sale& original) {
    local_sale refund;
    refund.sale_uuid = request.refund_uuid;
    refund.timestamp = request.timestamp;
    refund.user_id = request.user_id;
    refund.device_id = request.device_id;
    refund.point_id = request.point_id;
    refund.payment_method = original.sale.payment_method;
    refund.status = "pending";
    return refund;
}

// Records the quantity returned of each line of `original` that the request gives one, adds the
// line to `refund` with its quantity negative, and returns the refund's total (negative), in
// tyiyn. Refuses a quantity that is not a number from 0, more than the line has left, or whose
// amount is out of range.
money::tyiyn add_refund_lines(sqlite::connection& conn, const refund_request& request,
                              const refundable_sale& original, local_sale& refund) {
    money::tyiyn total = 0;
    auto insert_line = conn.prepare(
        "INSERT INTO refund_lines (sale_uuid, line, refund_uuid, qty) VALUES (?1, ?2, "
        "?3, ?4)");
    for (std::size_t i = 0; i < request.quantities.size(); ++i) {
        const double wanted = request.quantities[i];
        const refundable_line& line = original.lines[i];
        const auto qty = quantity::to_thousandths(wanted);
        if (!qty || *qty < 0) {
            throw sqlite::error("«" + line.line.name + "»: количество должно быть от 0");
        }
        if (*qty == 0) {
            continue;
        }
        if (*qty > line.left) {
            throw sqlite::error("«" + line.line.name + "»: можно вернуть не больше " +
                                quantity::text(line.left));
        }
        const auto amount = line_amount(line.line.unit_price, *qty);
        if (!amount) {
            throw sqlite::error("«" + line.line.name + "»: сумма вне допустимого");
        }
        insert_line
            .bind_all(request.sale_uuid, static_cast<std::int64_t>(i), request.refund_uuid, *qty)
            .run();
        refund.lines.push_back(
            {line.line.product_id, line.line.name, line.line.unit_price, -from_thousandths(*qty)});
        total -= *amount;
    }
    return total;
}

}  // namespace

local_sale insert_refund(db_state& state, const refund_request& request) {
    const std::string number = short_of(request.sale_uuid);
    auto conn = open_connection(state);
    // The write lock from the start: what is read below cannot change before the commit, whatever
    // another connection tries meanwhile, and a second refund waits for this one to finish.
    sqlite::transaction tx(conn, sqlite::transaction::kind::immediate);
    conn.prepare("INSERT INTO sale_refunds (refund_uuid, sale_uuid, created) VALUES (?1, ?2, ?3)")
        .bind_all(request.refund_uuid, request.sale_uuid, request.timestamp)
        .run();
    const auto original = read_refundable(conn, request.sale_uuid);
    check_refundable(original, request, number);
    local_sale refund = refund_sale_of(request, *original);
    const money::tyiyn total = add_refund_lines(conn, request, *original, refund);
    if (refund.lines.empty()) {
        throw sqlite::error("Нечего возвращать: выберите количество");
    }
    refund.total = money::to_som(total);
    write_pending_sale(conn, refund);
    if (request.header) {
        write_receipt_header(conn, refund.sale_uuid, *request.header);
    }
    tx.commit();
    return refund;
}

shift_journal list_shift_receipts(db_state& state, std::optional<std::int64_t> id) {
    auto conn = open_connection(state);
    sqlite::transaction tx(conn);
    shift_journal out;
    out.shift = id;
    shift_range range;
    if (id) {
        auto stmt = conn.prepare("SELECT after_sale_id, last_sale_id FROM shifts WHERE id = ?1");
        stmt.bind_all(*id);
        if (!stmt.step()) {
            throw sqlite::error("Смена " + std::to_string(*id) + " не найдена");
        }
        range = {stmt.integer(0), stmt.integer(1)};
        out.previous_id =
            sqlite::optional_integer(conn, "SELECT MAX(id) FROM shifts WHERE id < ?1", *id);
        out.next_id =
            sqlite::optional_integer(conn, "SELECT MIN(id) FROM shifts WHERE id > ?1", *id);
    } else {
        auto last_closed =
            conn.prepare("SELECT id, last_sale_id FROM shifts ORDER BY id DESC LIMIT 1");
        if (last_closed.step()) {
            out.previous_id = last_closed.integer(0);
            range.after = last_closed.integer(1);
        }
        range.last = std::numeric_limits<std::int64_t>::max();
    }
    auto rows = conn.prepare(
        "SELECT s.sale_uuid, s.timestamp, (SELECT COUNT(*) FROM sale_lines l WHERE l.sale_uuid = "
        "s.sale_uuid), s.total, s.payment_method, s.status, r.sale_uuid FROM sales s LEFT JOIN "
        "sale_refunds r ON r.refund_uuid = s.sale_uuid WHERE s.id > ?1 AND s.id <= ?2 ORDER BY "
        "s.id DESC");
    rows.bind_all(range.after, range.last);
    while (rows.step()) {
        out.receipts.push_back({rows.text(0), rows.text(1), rows.integer(2), rows.real(3),
                                rows.text(4), rows.text(5), rows.optional_text(6)});
    }
    tx.commit();
    return out;
}

}  // namespace kassa
