// The amount received with a cash sale, and the shifts: their figures, the close and the rule
// that puts every sale in exactly one shift.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/money.hpp"
#include "db_support.hpp"

namespace kassa {
namespace {

using testing::raw_db;
using testing::sale_json;
using testing::store_fixture;

// A sale of one line at `total`, by `user` and `method`, at `timestamp`.
json sale(const std::string& uuid, double total, const std::string& method = "cash",
          const std::string& user = "u-1", const std::string& timestamp = "2026-03-01T10:00:00Z") {
    json s = sale_json(uuid, 1, timestamp);
    s["total"] = total;
    s["lines"][0]["unitPrice"] = total;
    s["paymentMethod"] = method;
    s["userId"] = user;
    return s;
}

class cash_desk : public store_fixture {
  protected:
    void SetUp() override { init(); }

    void pay(const std::string& uuid, double total, const std::string& method = "cash",
             const std::string& user = "u-1",
             const std::string& timestamp = "2026-03-01T10:00:00Z") {
        ok("insert_pending_sale", {{"sale", sale(uuid, total, method, user, timestamp)}});
    }
    json report(const json& shift = nullptr) { return ok("get_shift_report", {{"shift", shift}}); }
    json close(double counted, const std::string& at = "2026-03-01T20:00:00Z") {
        return ok(
            "close_shift",
            {{"lastSaleId", report()["lastSaleId"]}, {"countedCash", counted}, {"closedAt", at}});
    }
};

TEST_F(cash_desk, a_cash_sale_keeps_its_amount_received_and_change_beside_the_sale) {
    const json answer = ok("insert_cash_sale", {{"sale", sale("a", 877)}, {"received", 1000}});
    EXPECT_EQ(answer, json({{"received", 1000.0}, {"change", 123.0}}));

    // The sale and what is uploaded are exactly those of a sale queued without an amount.
    ok("insert_pending_sale", {{"sale", sale("b", 877)}});
    const json queued = ok("get_pending_sales");
    ASSERT_EQ(queued.size(), 2U);
    json a = queued[0];
    json b = queued[1];
    a.erase("saleUuid");
    b.erase("saleUuid");
    EXPECT_EQ(a, b);
    EXPECT_EQ(queued[0].size(), 9U);

    const json stored = ok("get_sale", {{"saleUuid", "a"}});
    EXPECT_EQ(stored["total"], 877.0);
    EXPECT_EQ(stored["received"], 1000.0);
    EXPECT_EQ(stored["change"], 123.0);
    EXPECT_EQ(stored["lines"].size(), 1U);
    const json card = ok("get_sale", {{"saleUuid", "b"}});
    EXPECT_EQ(card["received"], nullptr);
    EXPECT_EQ(card["change"], nullptr);
    EXPECT_EQ(ok("get_sale", {{"saleUuid", "nobody"}}), nullptr);
}

TEST_F(cash_desk, received_amounts_are_compared_in_tyiyn) {
    struct amount_case {
        double total;
        double received;
        const char* outcome;  // the change, or the failure
    };
    const amount_case cases[] = {
        {0.1 + 0.2, 0.3, "0.00"},  // 0.30000000000000004 is 0.30 on the receipt
        {877, 877, "0.00"},
        {877, 876.99, "Не хватает 0.01 сом"},
        {877, 500, "Не хватает 377.00 сом"},
        {12.345, 20, "7.65"},
        {877, -1, "Получено: сумма должна быть от 0 до 1000000000000.00 сом"},
        {877, 1e13, "Получено: сумма должна быть от 0 до 1000000000000.00 сом"},
        // The total as the receipt shows it, rounded from its exact double: 0.01, 2.67, 12.35.
        {0.015, 0.01, "0.00"},
        {2.675, 2.67, "0.00"},
        {12.345, 12.34, "Не хватает 0.01 сом"},
        // A total beyond the money range has no amount in tyiyn to compare: refused whole.
        {1e12 + 1, 1e12, "Итого: сумма должна быть от -1000000000000.00 до 1000000000000.00 сом"},
        {9.3e16, 0, "Итого: сумма должна быть от -1000000000000.00 до 1000000000000.00 сом"},
        {-9.3e16, 0, "Итого: сумма должна быть от -1000000000000.00 до 1000000000000.00 сом"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string uuid = "s" + std::to_string(n++);
        auto result =
            call("insert_cash_sale", {{"sale", sale(uuid, c.total)}, {"received", c.received}});
        if (result.ok) {
            const double change = result.json_value()["change"].get<double>();
            EXPECT_EQ(money::format(change), c.outcome) << c.total << " " << c.received;
            EXPECT_GE(change, 0);
        } else {
            EXPECT_EQ(result.error(), c.outcome) << c.total << " " << c.received;
            // Nothing of a refused payment is stored.
            EXPECT_EQ(ok("get_sale", {{"saleUuid", uuid}}), nullptr);
        }
    }
}

TEST_F(cash_desk, a_sale_is_kept_when_its_side_row_cannot_be_written) {
    raw_db raw(db_file());
    raw.exec("DROP TABLE sale_cash");
    EXPECT_EQ(ok("insert_cash_sale", {{"sale", sale("a", 10)}, {"received", 50}})["change"], 40.0);
    EXPECT_EQ(raw.query("SELECT sale_uuid, status FROM sales"), "a|pending");
    EXPECT_EQ(raw.query("SELECT COUNT(*) FROM sale_lines"), "1");
    // The next start makes the table again.
    init();
    EXPECT_EQ(ok("get_sale", {{"saleUuid", "a"}})["received"], nullptr);
    // A sale already queued is refused whole, side row and all.
    EXPECT_NE(fails("insert_cash_sale", {{"sale", sale("a", 10)}, {"received", 50}}).find("UNIQUE"),
              std::string::npos);
    EXPECT_EQ(raw.query("SELECT COUNT(*) FROM sale_cash"), "0");
}

// The slip's header goes in with the sale, in the sale's transaction: both are stored or neither.
TEST_F(cash_desk, a_slips_header_is_stored_with_its_sale_or_not_at_all) {
    const json header = {{"company", "Зелвора"}, {"point", "Ошский рынок"}, {"cashier", "kassir"}};
    struct insert_case {
        const char* name;
        json other_args;
    };
    const insert_case cases[] = {{"insert_pending_sale", json::object()},
                                 {"insert_cash_sale", {{"received", 50}}}};
    raw_db raw(db_file());
    for (const auto& c : cases) {
        const auto args = [&](const std::string& uuid, const json& h) {
            json out = c.other_args;
            out["sale"] = sale(uuid, 10);
            out["header"] = h;
            return out;
        };
        const auto stored_header = [&](const std::string& uuid) {
            return raw.query(
                "SELECT company, point, cashier FROM receipt_headers WHERE sale_uuid "
                "= '" +
                uuid + "'");
        };
        const std::string name = c.name;
        ok(c.name, args(name + "-1", header));
        EXPECT_EQ(stored_header(name + "-1"), "Зелвора|Ошский рынок|kassir") << name;

        // A sale refused (its uuid is taken) stores nothing of the header it came with.
        fails(c.name, args(name + "-1", {{"company", "Другая"}, {"point", "p"}, {"cashier", "c"}}));
        EXPECT_EQ(stored_header(name + "-1"), "Зелвора|Ошский рынок|kassir") << name;

        // A header that cannot be stored takes the sale, its lines and its cash with it.
        raw.exec(
            "CREATE TRIGGER refuse_header BEFORE INSERT ON receipt_headers BEGIN SELECT "
            "RAISE(ABORT, 'header refused'); END");
        EXPECT_NE(fails(c.name, args(name + "-2", header)).find("header refused"),
                  std::string::npos)
            << name;
        raw.exec("DROP TRIGGER refuse_header");
        EXPECT_EQ(ok("get_sale", {{"saleUuid", name + "-2"}}), nullptr) << name;
        EXPECT_EQ(
            raw.query("SELECT COUNT(*) FROM sale_lines WHERE sale_uuid = '" + name + "-2'") +
                raw.query("SELECT COUNT(*) FROM sale_cash WHERE sale_uuid = '" + name + "-2'"),
            "00")
            << name;

        // No header (null or left out): the sale alone, as before.
        ok(c.name, args(name + "-3", nullptr));
        EXPECT_EQ(stored_header(name + "-3"), "") << name;
        EXPECT_NE(ok("get_sale", {{"saleUuid", name + "-3"}}), nullptr) << name;
    }
}

TEST_F(cash_desk, the_report_sums_the_open_shift_by_payment_method_and_cashier) {
    json empty = report();
    EXPECT_EQ(empty["sales"], 0);
    EXPECT_EQ(empty["openedAt"], nullptr);
    EXPECT_EQ(empty["cashiers"], json::array());

    ok("remember_cashier", {{"userId", "u-1"}, {"login", "kassir"}});
    ok("set_opening_float", {{"amount", 500}});
    pay("a", 100, "cash", "u-1", "2026-03-01T08:00:00Z");
    pay("b", 250.5, "card", "u-2");
    pay("c", 49.5, "cash", "u-2");
    ok("mark_sale_synced", {{"saleUuid", "a"}});
    ok("mark_sale_failed", {{"saleUuid", "c"}, {"reason", "HTTP 500"}});

    const json r = report();
    EXPECT_EQ(r["id"], nullptr);
    EXPECT_EQ(r["openedAt"], "2026-03-01T08:00:00Z");
    EXPECT_EQ(r["sales"], 3);
    EXPECT_EQ(r["cashTotal"], 149.5);
    EXPECT_EQ(r["cardTotal"], 250.5);
    EXPECT_EQ(r["total"], 400.0);
    EXPECT_EQ(r["openingFloat"], 500.0);
    EXPECT_EQ(r["expectedCash"], 649.5);
    EXPECT_EQ(r["pending"], 1);
    EXPECT_EQ(r["failed"], 1);
    EXPECT_EQ(r["lastSaleId"], 3);
    EXPECT_EQ(r["cashiers"],
              json::parse(R"([{"userId":"u-1","login":"kassir","sales":1,"total":100.0},
                              {"userId":"u-2","login":null,"sales":2,"total":300.0}])"));
}

TEST_F(cash_desk, closing_records_the_figures_the_count_and_the_difference) {
    ok("set_opening_float", {{"amount", 1000}});
    pay("a", 300);
    pay("b", 200, "card");
    const json closed = close(1250);  // 1,300 expected: 50 short
    EXPECT_EQ(closed["id"], 1);
    EXPECT_EQ(closed["expectedCash"], 1300.0);
    EXPECT_EQ(closed["countedCash"], 1250.0);
    EXPECT_EQ(closed["difference"], -50.0);
    EXPECT_EQ(closed["closedAt"], "2026-03-01T20:00:00Z");
    EXPECT_EQ(closed["nextId"], nullptr);

    // The new shift starts empty, from the close, with no float until one is typed.
    json next = report();
    EXPECT_EQ(next["sales"], 0);
    EXPECT_EQ(next["openedAt"], "2026-03-01T20:00:00Z");
    EXPECT_EQ(next["openingFloat"], 0.0);
    EXPECT_EQ(next["previousId"], 1);
    ok("set_opening_float", {{"amount", 700}});
    EXPECT_EQ(report()["openingFloat"], 700.0);
    pay("c", 10);
    EXPECT_EQ(fails("set_opening_float", {{"amount", 800}}),
              "Смена уже начата: начальная сумма вводится до первой продажи");
    const json second = close(720.25);  // 710 expected: 10.25 over
    EXPECT_EQ(second["difference"], 10.25);
    EXPECT_EQ(second["openingFloat"], 700.0);

    // Stepping back through the closed shifts; the first one is as it was recorded.
    EXPECT_EQ(second["previousId"], 1);
    const json first = report(1);
    EXPECT_EQ(first["nextId"], 2);
    EXPECT_EQ(first["sales"], 2);
    EXPECT_EQ(first["difference"], -50.0);
    EXPECT_EQ(fails("get_shift_report", {{"shift", 9}}), "Смена 9 не найдена");
}

TEST_F(cash_desk, a_close_is_refused_whole_when_there_is_nothing_to_close_or_no_such_sale) {
    EXPECT_EQ(fails("close_shift", {{"lastSaleId", 0}, {"countedCash", 0}, {"closedAt", "t"}}),
              "В смене нет продаж");
    pay("a", 100);
    EXPECT_EQ(fails("close_shift", {{"lastSaleId", 2}, {"countedCash", 100}, {"closedAt", "t"}}),
              "Продажи 2 нет");
    EXPECT_EQ(fails("close_shift", {{"lastSaleId", 1}, {"countedCash", -5}, {"closedAt", "t"}}),
              "Наличные в кассе: сумма должна быть от 0 до 1000000000000.00 сом");
    ok("close_shift", {{"lastSaleId", 1}, {"countedCash", 100}, {"closedAt", "t"}});
    // The same report closed twice (Enter pressed again): the second finds no sale.
    EXPECT_EQ(fails("close_shift", {{"lastSaleId", 1}, {"countedCash", 100}, {"closedAt", "t"}}),
              "В смене нет продаж");
    raw_db raw(db_file());
    EXPECT_EQ(raw.query("SELECT COUNT(*) FROM shifts"), "1");
}

TEST_F(cash_desk, a_sale_is_in_exactly_one_shift_however_the_clock_moves) {
    pay("a", 100, "cash", "u-1", "2026-03-01T10:00:00Z");
    pay("b", 200, "cash", "u-1", "2026-03-01T11:00:00Z");
    close(300, "2026-03-01T12:00:00Z");
    // The clock is set back an hour before the close, then forward a day.
    pay("c", 40, "cash", "u-1", "2026-03-01T09:00:00Z");
    pay("d", 2, "card", "u-1", "2026-03-02T12:00:00Z");
    EXPECT_EQ(report(1)["sales"], 2);
    EXPECT_EQ(report(1)["cashTotal"], 300.0);
    const json open = report();
    EXPECT_EQ(open["sales"], 2);
    EXPECT_EQ(open["total"], 42.0);
    // The next close, stamped before the first one, still takes just the sales after it.
    const json second = close(40, "2026-03-01T11:30:00Z");
    EXPECT_EQ(second["sales"], 2);
    EXPECT_EQ(second["cashTotal"], 40.0);
    EXPECT_EQ(second["difference"], 0.0);
    EXPECT_EQ(report()["sales"], 0);
}

// The queue takes a sale's total as the page sends it, whatever its size; the shift's figures
// then give the plain sums instead of overflowing.
TEST_F(cash_desk, a_total_beyond_the_money_range_is_summed_without_overflow) {
    ok("set_opening_float", {{"amount", 500}});
    pay("a", 1e17);
    const json r = report();
    EXPECT_EQ(r["cashTotal"], 1e17);
    EXPECT_EQ(r["expectedCash"], 1e17 + 500);
    const json closed = close(1000);
    EXPECT_EQ(closed["expectedCash"], 1e17 + 500);
    EXPECT_EQ(closed["difference"], 1000 - (1e17 + 500));
}

struct upgrade_case {
    const char* name;
    const char* dropped;      // the tables a file made by an earlier version lacks
    std::int64_t open_sales;  // of the two sales made before, those in the open shift
};

class shift_upgrade : public cash_desk, public ::testing::WithParamInterface<upgrade_case> {};

// A file that held sales before the shift tables came starts its first shift after them: its
// open shift does not take in every sale ever made, and takes an opening float. A file that had
// the shift tables keeps its open shift as it was.
TEST_P(shift_upgrade, the_first_shift_starts_after_the_sales_made_before_the_shifts) {
    pay("a", 100, "cash", "u-1", "2026-03-01T08:00:00Z");
    pay("b", 50, "card");
    {
        raw_db raw(db_file());
        raw.exec(GetParam().dropped);
    }
    init();
    const json before = report();
    EXPECT_EQ(before["sales"], GetParam().open_sales);
    EXPECT_EQ(before["lastSaleId"], 2);
    if (GetParam().open_sales != 0) {
        EXPECT_EQ(before["cashTotal"], 100.0);
        EXPECT_EQ(before["openedAt"], "2026-03-01T08:00:00Z");
        EXPECT_EQ(fails("set_opening_float", {{"amount", 300}}),
                  "Смена уже начата: начальная сумма вводится до первой продажи");
        return;
    }
    EXPECT_EQ(before["openedAt"], nullptr);
    ok("set_opening_float", {{"amount", 300}});
    pay("c", 40, "cash", "u-1", "2026-03-02T09:00:00Z");
    const json after = report();
    EXPECT_EQ(after["sales"], 1);
    EXPECT_EQ(after["openedAt"], "2026-03-02T09:00:00Z");
    EXPECT_EQ(after["expectedCash"], 340.0);
    EXPECT_EQ(close(340)["sales"], 1);
    // Later starts change nothing.
    init();
    EXPECT_EQ(report()["sales"], 0);
    EXPECT_EQ(report(1)["sales"], 1);
}

INSTANTIATE_TEST_SUITE_P(
    files, shift_upgrade,
    ::testing::Values(
        upgrade_case{"before_the_shifts",
                     "DROP TABLE shifts; DROP TABLE shift_float; DROP TABLE cashiers; DROP TABLE "
                     "sale_tally; DROP TABLE IF EXISTS shift_origin;",
                     0},
        upgrade_case{"with_the_shifts_but_no_origin", "DROP TABLE IF EXISTS shift_origin;", 2},
        upgrade_case{"with_the_shifts", "SELECT 1;", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Another connection's write (the print worker keeping a slip's header, an upload marking its
// sale) that commits while a command has read but not yet written: the command waits for it
// under the busy timeout instead of failing with "database is locked" at once.
TEST_F(cash_desk, a_command_that_reads_then_writes_waits_for_a_write_in_progress) {
    pay("a", 100);
    struct writer_case {
        const char* command;
        json args;
    };
    const writer_case cases[] = {
        {"close_shift", {{"lastSaleId", 1}, {"countedCash", 100}, {"closedAt", "t"}}},
        {"set_opening_float", {{"amount", 200}}},  // the shift just opened has no sale yet
    };
    raw_db other(db_file());
    other.exec("PRAGMA busy_timeout = 5000;");
    for (const auto& c : cases) {
        other.exec("BEGIN IMMEDIATE; INSERT INTO cashiers (user_id, login) VALUES ('" +
                   std::string(c.command) + "', 'x');");
        std::optional<outcome> result;
        std::thread command([&] { result = call(c.command, c.args); });
        // Long enough for the command to have read and to be waiting to write.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.exec("COMMIT;");
        command.join();
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->ok) << c.command << ": " << result->value_dump();
    }
    EXPECT_EQ(report(1)["countedCash"], 100.0);
    EXPECT_EQ(report()["openingFloat"], 200.0);
}

// Over more than a block of sales the report reads the tally of the full blocks: its figures are
// those of a plain sum over the sales, wherever the shifts begin and end, before and after the
// tally catches up.
TEST_F(cash_desk, the_tally_gives_the_sums_of_the_sales_themselves) {
    raw_db raw(db_file());
    raw.exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3000) INSERT "
        "INTO sales (sale_uuid, timestamp, user_id, device_id, point_id, payment_method, total, "
        "status) SELECT 's' || x, 't', 'u-' || (x % 3), 'd', 'p', CASE WHEN x % 4 = 0 THEN "
        "'card' ELSE 'cash' END, x % 97 + 0.25, 'synced' FROM n");
    // Per cashier: sales and total; then the cash and card totals.
    const auto summed = [&](int after, int last) {
        const std::string range = " FROM sales WHERE id > " + std::to_string(after) +
                                  " AND id <= " + std::to_string(last);
        return raw.query("SELECT user_id, COUNT(*), printf('%.2f', SUM(total))" + range +
                         " GROUP BY user_id ORDER BY user_id") +
               "\n" +
               raw.query(
                   "SELECT printf('%.2f', TOTAL(CASE WHEN payment_method = 'cash' THEN "
                   "total END)), printf('%.2f', TOTAL(CASE WHEN payment_method = 'card' "
                   "THEN total END))" +
                   range);
    };
    const auto reported = [](const json& r) {
        std::string out;
        for (const auto& c : r["cashiers"]) {
            out += c["userId"].get<std::string>() + "|" + std::to_string(c["sales"].get<int>()) +
                   "|" + money::format(c["total"].get<double>()) + "\n";
        }
        return out + money::format(r["cashTotal"].get<double>()) + "|" +
               money::format(r["cardTotal"].get<double>());
    };
    EXPECT_EQ(raw.query("SELECT COUNT(*) FROM sale_tally"), "0");
    EXPECT_EQ(reported(report()), summed(0, 3000));
    init();  // a start tallies the two full blocks
    EXPECT_EQ(raw.query("SELECT MAX(block) FROM sale_tally"), "1");
    EXPECT_EQ(reported(report()), summed(0, 3000));
    // Shifts that start and end inside blocks, and one that spans a whole block.
    for (const int last : {100, 2500}) {
        const json closed =
            ok("close_shift", {{"lastSaleId", last}, {"countedCash", 0}, {"closedAt", "t"}});
        const int after = last == 100 ? 0 : 100;
        EXPECT_EQ(reported(closed), summed(after, last)) << last;
        EXPECT_EQ(reported(report(closed["id"])), summed(after, last)) << last;
    }
    EXPECT_EQ(reported(report()), summed(2500, 3000));
}

}  // namespace
}  // namespace kassa
