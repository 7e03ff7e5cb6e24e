// Refunds against a receipt: what can still be returned of each line, the refund sale as it is
// queued and uploaded, the journal of a shift's receipts, and the shift figures with refunds.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "db/receipts.hpp"
#include "db_support.hpp"

namespace kassa {
namespace {

using testing::store_fixture;

// Holds only the numbers. The product id and name come from the line's position, so the second
// line is `p1`, «Товар 1», and a refusal naming it can be traced back to the list.
struct sold_line {
    double qty;
    double unit_price;
};

// A sale `uuid` of the lines given, paid by `method`.
json sale_of(const std::string& uuid, const std::vector<sold_line>& lines,
             const std::string& method = "cash") {
    // Made an array explicitly, since a default `json` is null and a sale without lines would then
    // carry null instead of an empty list.
    json out = json::array();
    double total = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.push_back(json{{"productId", "p" + std::to_string(i)},
                           {"name", "Товар " + std::to_string(i)},
                           {"unitPrice", lines[i].unit_price},
                           {"qty", lines[i].qty}});
        // Summed from the same doubles that go into the lines, so the total agrees with them, also
        // for a line with a negative quantity.
        total += lines[i].unit_price * lines[i].qty;
    }
    return json{{"saleUuid", uuid},       {"timestamp", "2026-03-01T10:00:00Z"},
                {"userId", "u-1"},        {"deviceId", "d-1"},
                {"pointId", "pt-1"},      {"paymentMethod", method},
                {"total", total},         {"status", "pending"},
                {"lines", std::move(out)}};
}

// The helpers go through commands, so what a test sees has been stored and read back. `sell`
// records the original, `refund` expects success, `try_refund` handles both outcomes and `left_of`
// reads what remains.
class refunds : public store_fixture {
  protected:
    void SetUp() override { init(); }

    void sell(const std::string& uuid, const std::vector<sold_line>& lines,
              const std::string& method = "cash") {
        ok("insert_pending_sale", {{"sale", sale_of(uuid, lines, method)}});
    }
    // The refund names no lines, total or payment method, as the command derives those from the
    // original. Quantities are given as positive numbers, one per line of the original in its
    // order, with 0 for a line that is kept.
    static json refund_args(const std::string& refund_uuid, const std::string& of,
                            const std::vector<double>& quantities) {
        return json{{"refund",
                     {{"saleUuid", refund_uuid},
                      {"timestamp", "2026-03-01T11:00:00Z"},
                      {"userId", "u-2"},
                      {"deviceId", "d-1"},
                      {"pointId", "pt-1"}}},
                    {"saleUuid", of},
                    {"quantities", quantities}};
    }
    json refund(const std::string& refund_uuid, const std::string& of,
                const std::vector<double>& quantities) {
        json args = refund_args(refund_uuid, of, quantities);
        // The heading for the printed slip is optional: the calls that use `refund_args` alone
        // leave it out and can still succeed.
        args["header"] = {{"company", "Зелвора"}, {"point", "Ошский рынок"}, {"cashier", "kassir"}};
        return ok("insert_refund", args);
    }
    // A refund of `quantities` against `sale`: recorded and queued when `refused` is empty, else
    // refused with a text holding `refused`, leaving nothing behind (no sale, no link).
    void try_refund(const std::string& sale, const std::string& uuid,
                    const std::vector<double>& quantities, const std::string& refused) {
        // Counted relative to now, because the sale being refunded and those of earlier cases may
        // be in the queue as well.
        const std::size_t before = queued();
        if (refused.empty()) {
            refund(uuid, sale, quantities);
            EXPECT_EQ(queued(), before + 1);
            return;
        }
        // Only a part of the text is looked for, so a case can give just the piece that matters to
        // it, such as the limit.
        const std::string text = fails("insert_refund", refund_args(uuid, sale, quantities));
        EXPECT_NE(text.find(refused), std::string::npos) << text;
        EXPECT_EQ(queued(), before);
        // Looking up an unknown sale gives null, so null here shows that the refused refund was
        // not stored under any status.
        EXPECT_EQ(ok("get_sale", {{"saleUuid", uuid}}), nullptr);
    }
    // Two desks' worth of connections to the same file, each refunding `quantities` of `sale` at
    // the same moment: the texts of the refusals among their answers.
    std::vector<std::string> refund_at_once(const std::string& sale,
                                            const std::vector<double>& quantities) {
        // Each state opens its own connection. Sharing one would leave out the contention between
        // connections that this helper is for.
        std::array<db_state, 2> states;
        for (auto& state : states) {
            EXPECT_TRUE(dispatch_command("init_db", json::object(), app, state)->ok);
        }
        // One slot per thread, so the threads write without a lock. A slot still empty after the
        // join counts as a refusal with the text `no answer`.
        std::array<std::optional<outcome>, 2> answers;
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < states.size(); ++t) {
            // `t` is captured by value because the loop goes on changing it while the thread runs.
            // The rest is captured by reference and outlives the threads, which are joined below.
            // The refunds get different uuids, `-r0` and `-r1`, so neither is refused merely as a
            // repeat of the other.
            threads.emplace_back([&, t] {
                answers.at(t) = dispatch_command(
                    "insert_refund", refund_args(sale + "-r" + std::to_string(t), sale, quantities),
                    app, states.at(t));
            });
        }
        // The answers may be read only once both threads have ended.
        for (auto& thread : threads) {
            thread.join();
        }
        std::vector<std::string> refusals;
        for (const auto& answer : answers) {
            if (!answer || !answer->ok) {
                refusals.push_back(answer ? answer->error() : "no answer");
            }
        }
        return refusals;
    }
    std::vector<double> left_of(const std::string& uuid) {
        std::vector<double> out;
        // Kept in a variable because looping directly over `ok(...)["lines"]` would refer into a
        // temporary that is gone before the first pass.
        const json sale = ok("get_refundable", {{"saleUuid", uuid}});
        for (const auto& line : sale["lines"]) {
            out.push_back(line["left"].get<double>());
        }
        return out;
    }
    std::size_t queued() { return ok("get_pending_sales").size(); }
};

// One refund attempt against sale "s": the quantities per line and the refusal expected (empty:
// it must be recorded).
struct attempt {
    std::vector<double> quantities;
    std::string refused;
};

// The attempts run in order against one sale, each seeing what the recorded ones before it took. A
// refused attempt takes nothing, so `left` is the sold quantity minus the accepted attempts, or 0
// for a line sold at 0 or less.
struct limit_case {
    const char* name;
    std::vector<sold_line> sold;
    const char* status;  // of the original when the refunds are made: pending, failed, synced
    std::vector<attempt> attempts;
    std::vector<double> left;  // what each line can still give back at the end
};

TEST_F(refunds, each_line_gives_back_at_most_what_was_sold_over_all_its_refunds) {
    // A refusal covers the whole refund. With 3 and 1 sold, {2, 0} leaves 1 and 1; {2, 1} is
    // refused for the first line although the second would fit; {1, 1} then still passes and
    // leaves 0 and 0.
    const std::vector<limit_case> cases = {
        {"whole line in two refunds, then nothing more",
         {{3, 100}},
         "pending",
         {{{2}, ""}, {{1}, ""}, {{1}, "«Товар 0»: можно вернуть не больше 0"}},
         {0}},
        {"two refunds that together would exceed the sale",
         {{3, 100}, {1, 50}},
         "pending",
         {{{2, 0}, ""}, {{2, 1}, "«Товар 0»: можно вернуть не больше 1"}, {{1, 1}, ""}},
         {0, 0}},
        {"weighed line: 0.5 back whole, not a gram more",
         {{0.5, 320}},
         "pending",
         {{{0.501}, "«Товар 0»: можно вернуть не больше 0.5"},
          {{0.5}, ""},
          {{0.001}, "не больше 0"}},
         {0}},
        {"weighed line in grams: 0.25 and 0.125 of 0.375",
         {{0.375, 80}},
         "failed",
         {{{0.25}, ""}, {{0.126}, "не больше 0.125"}, {{0.125}, ""}},
         {0}},
        {"a sale whose upload failed is refunded like any", {{2, 10}}, "failed", {{{1}, ""}}, {1}},
        {"a sale already on the server is refunded like any",
         {{2, 10}},
         "synced",
         {{{2}, ""}, {{1}, "не больше 0"}},
         {0}},
        {"nothing chosen records nothing",
         {{2, 10}},
         "pending",
         {{{0}, "Нечего возвращать: выберите количество"}},
         {2}},
        {"a quantity below 0 is refused",
         {{2, 10}, {1, 5}},
         "pending",
         {{{1, -1}, "«Товар 1»: количество должно быть от 0"}},
         {2, 1}},
        {"a quantity list that does not match the lines",
         {{2, 10}, {1, 5}},
         "pending",
         {{{1}, "2 строк"}},
         {2, 1}},
        {"a line sold at 0 or less gives nothing back",
         {{1, 10}, {-1, 10}},
         "pending",
         {{{0, 1}, "«Товар 1»: можно вернуть не больше 0"}},
         {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs again over the same file for each case, so earlier sales may still be there. The
        // case name in the uuid keeps the sales apart, which means names in the table must be
        // unique.
        init();
        const std::string sale = std::string("s-") + c.name;
        sell(sale, c.sold);
        if (std::string(c.status) == "synced") {
            ok("mark_sale_synced", {{"saleUuid", sale}});
        } else if (std::string(c.status) == "failed") {
            ok("mark_sale_failed", {{"saleUuid", sale}, {"reason", "HTTP 500"}});
        }
        // Counts refused attempts too, so each attempt has a fresh uuid and cannot fail for
        // repeating an earlier one.
        int n = 0;
        for (const auto& a : c.attempts) {
            try_refund(sale, sale + "-r" + std::to_string(n++), a.quantities, a.refused);
        }
        // Compared exactly, without a tolerance. This holds because the accepted quantities are
        // exact in binary: 0.375 - 0.25 - 0.125 is exactly 0.
        EXPECT_EQ(left_of(sale), c.left);
    }
}

TEST_F(refunds, a_refund_is_an_ordinary_sale_with_negative_quantities_and_total) {
    sell("orig", {{3, 19.99}, {0.75, 120}}, "card");
    // 2 * 19.99 + 0.25 * 120 = 69.98, recorded as -69.98. Time and user come from the refund's own
    // arguments, while the payment method `card` comes from the original. The heading sent along
    // is not part of the returned sale.
    const json r = refund("ref-1", "orig", {2, 0.25});
    const json expected = json::parse(R"({
        "saleUuid": "ref-1", "timestamp": "2026-03-01T11:00:00Z", "userId": "u-2",
        "deviceId": "d-1", "pointId": "pt-1", "paymentMethod": "card", "total": -69.98,
        "status": "pending",
        "lines": [{"productId": "p0", "name": "Товар 0", "unitPrice": 19.99, "qty": -2.0},
                  {"productId": "p1", "name": "Товар 1", "unitPrice": 120.0, "qty": -0.25}]})");
    EXPECT_EQ(r, expected);
    // Queued and uploaded as it was recorded, after the sale it refunds.
    const json queue = ok("get_pending_sales");
    ASSERT_EQ(queue.size(), 2U);
    EXPECT_EQ(queue[1], expected);
    // A line left at 0 is not on the refund.
    const json one = refund("ref-2", "orig", {1, 0});
    // One of the three is left on the first line, so this refund is allowed. The 0 for the second
    // line drops it from the refund instead of storing a line with quantity 0.
    ASSERT_EQ(one["lines"].size(), 1U);
    EXPECT_EQ(one["lines"][0]["productId"], "p0");
    EXPECT_EQ(one["total"], -19.99);
}

TEST_F(refunds, a_refund_cannot_be_refunded_nor_an_unknown_sale) {
    sell("orig", {{2, 10}});
    refund("ref-1", "orig", {1});
    EXPECT_EQ(fails("insert_refund", refund_args("ref-2", "ref-1", {1})),
              "Чек ref-1 — возврат: по нему вернуть нельзя");
    const json got = ok("get_refundable", {{"saleUuid", "ref-1"}});
    EXPECT_EQ(got["refundOf"], "orig");
    // A refund can be looked up like a sale but offers nothing to give back, in line with the
    // refusal above.
    EXPECT_EQ(got["lines"][0]["left"], 0.0);
    // The message shows the first eight characters of the uuid, `nope1234`; `ref-1` is shorter and
    // appears whole.
    EXPECT_EQ(fails("insert_refund", refund_args("ref-3", "nope1234-x", {1})),
              "Чек nope1234 не найден");
    // Looking up an unknown sale is answered with null, whereas refunding one is an error.
    EXPECT_EQ(ok("get_refundable", {{"saleUuid", "nope"}}), nullptr);
    // Its slip is printed from what is stored: the refund, and the sale it refunds.
    const auto printed = load_receipt(db, std::string("ref-1"));
    ASSERT_TRUE(printed.has_value());
    EXPECT_EQ(printed->refund_of, "orig");
    // The heading passed to `insert_refund` is stored with the refund, so the slip can be built
    // later without asking for it again.
    EXPECT_EQ(printed->header, (receipt_header{"Зелвора", "Ошский рынок", "kassir"}));
    EXPECT_EQ(load_receipt(db, std::string("orig"))->refund_of, std::nullopt);
    // The same refund recorded twice (a repeated call) is stored once.
    EXPECT_FALSE(call("insert_refund", refund_args("ref-1", "orig", {1})).ok);
    // Sold 2, returned 1. The repeat asked for 1, which would still have fitted, so it was refused
    // for its uuid and not for the limit; had it counted, 0 would be left.
    EXPECT_EQ(left_of("orig"), std::vector<double>{1});
}

TEST_F(refunds, malformed_arguments_are_refused_before_anything_is_read) {
    sell("orig", {{2, 10}});
    // Each variant starts from valid arguments and breaks one thing. Here it is the `saleUuid`
    // inside `refund`, the new refund's own, and not the one beside it that names the original.
    json no_uuid = refund_args("r", "orig", {1});
    no_uuid["refund"].erase("saleUuid");
    json text_quantities = refund_args("r", "orig", {1});
    text_quantities["quantities"] = json::array({"1"});
    json no_quantities = refund_args("r", "orig", {1});
    no_quantities.erase("quantities");
    const std::string prefix = "invalid args `";
    for (const auto& [args, key, reason] :
         {std::tuple{no_uuid, "refund", "missing field `saleUuid`"},
          std::tuple{text_quantities, "quantities", "invalid type"},
          std::tuple{no_quantities, "quantities", "missing required key quantities"}}) {
        const std::string text = fails("insert_refund", args);
        // Searching backwards from position 0 can match only at the start, so this checks how the
        // text begins. The key named is the top-level argument, also when the missing field lies
        // inside it.
        EXPECT_EQ(text.rfind(prefix + key + "` for command `insert_refund`: ", 0), 0U) << text;
        EXPECT_NE(text.find(reason), std::string::npos) << text;
    }
    EXPECT_EQ(left_of("orig"), std::vector<double>{2});
}

TEST_F(refunds, what_is_left_survives_a_restart) {
    sell("orig", {{2, 10}});
    refund("ref-1", "orig", {1});
    // The program started again: a fresh state over the same file.
    db_state fresh;
    // Goes to the fresh state, unlike `ok` and `fails`, which would use the fixture's own and so
    // prove nothing about a restart. `value()` throws if the command gives no answer.
    const auto run = [&](std::string_view name, const json& args) {
        return dispatch_command(name, args, app, fresh).value();
    };
    ASSERT_TRUE(run("init_db", json::object()).ok);
    const outcome got = run("get_refundable", {{"saleUuid", "orig"}});
    ASSERT_TRUE(got.ok);
    // Reported as a positive 1 although the refund is stored with a quantity of -1.
    EXPECT_EQ(got.json_value()["lines"][0]["returned"], 1.0);
    EXPECT_EQ(got.json_value()["lines"][0]["left"], 1.0);
    // Asking for 2 with 1 left is refused outright, not cut down to what is available.
    const outcome again = run("insert_refund", refund_args("ref-2", "orig", {2}));
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.error(), "«Товар 0»: можно вернуть не больше 1");
}

TEST_F(refunds, two_connections_refunding_the_same_line_at_once_return_it_once) {
    // Repeated because the threads may interleave differently each time. Every round sells anew,
    // since the first refund uses up the only piece.
    for (int round = 0; round < 4; ++round) {
        const std::string sale = "race-" + std::to_string(round);
        sell(sale, {{1, 10}});
        // One is recorded, the other refused once it sees what the first took.
        EXPECT_EQ(refund_at_once(sale, {1}),
                  std::vector<std::string>{"«Товар 0»: можно вернуть не больше 0"});
        // 0 and not -1: the line was given back once. Which of the two connections won does not
        // matter.
        EXPECT_EQ(left_of(sale), std::vector<double>{0});
    }
}

TEST_F(refunds, the_shift_takes_cash_refunds_off_the_drawer_and_card_refunds_off_cards_only) {
    // Expected cash is the opening float plus cash sales minus cash refunds: 500 + 200 - 100 =
    // 600. Cards end at 150 - 100 = 50 and do not touch the drawer.
    ok("set_opening_float", {{"amount", 500}});
    sell("cash-sale", {{2, 100}}, "cash");
    sell("card-sale", {{3, 50}}, "card");
    refund("cash-back", "cash-sale", {1});
    refund("card-back", "card-sale", {2});
    const json r = ok("get_shift_report", {{"shift", nullptr}});
    // Refunds are counted apart from sales, while the cash and card totals below are already net
    // of them.
    EXPECT_EQ(r["sales"], 2);
    EXPECT_EQ(r["refunds"], 2);
    EXPECT_EQ(r["cashRefunds"], 100.0);
    EXPECT_EQ(r["cardRefunds"], 100.0);
    EXPECT_EQ(r["cashTotal"], 100.0);
    EXPECT_EQ(r["cardTotal"], 50.0);
    EXPECT_EQ(r["total"], 150.0);
    EXPECT_EQ(r["expectedCash"], 600.0);
    EXPECT_EQ(r["cashiers"][0]["sales"], 2);
    EXPECT_EQ(r["firstReceipt"], "cash-sal");
    // The first and last receipts are shortened to eight characters, and the last one is a refund,
    // so refunds belong to the shift's range of receipts.
    EXPECT_EQ(r["lastReceipt"], "card-bac");

    // The closed shift keeps the same figures, and a refund in the next shift of a sale of this
    // one counts in the next shift.
    const json closed = ok("close_shift", {{"lastSaleId", r["lastSaleId"]},
                                           {"countedCash", 600},
                                           {"closedAt", "2026-03-01T20:00:00Z"}});
    // Counted 600 against an expected 600.
    EXPECT_EQ(closed["difference"], 0.0);
    EXPECT_EQ(closed["sales"], 2);
    EXPECT_EQ(closed["cashRefunds"], 100.0);
    refund("later", "cash-sale", {1});
    const json next = ok("get_shift_report", {{"shift", nullptr}});
    EXPECT_EQ(next["sales"], 0);
    EXPECT_EQ(next["refunds"], 1);
    EXPECT_EQ(next["cashRefunds"], 100.0);
    // The float of 500 belonged to the closed shift and is not carried over, so a refund with no
    // cash taken in leaves the drawer at 0 - 100.
    EXPECT_EQ(next["expectedCash"], -100.0);
    // The later refund concerns a sale of this shift, yet its figure stays at 100 and does not
    // become 200.
    EXPECT_EQ(ok("get_shift_report", {{"shift", closed["id"]}})["cashRefunds"], 100.0);
}

TEST_F(refunds, the_journal_lists_a_shift_newest_first_with_refunds_marked) {
    sell("aaaa0001", {{1, 10}, {2, 5}}, "cash");
    sell("bbbb0002", {{1, 30}}, "card");
    ok("mark_sale_synced", {{"saleUuid", "aaaa0001"}});
    ok("mark_sale_failed", {{"saleUuid", "bbbb0002"}, {"reason", "HTTP 500"}});
    const json report = ok("get_shift_report", {{"shift", nullptr}});
    // The shift is closed up to the last sale the report covered, so the id is passed on from
    // there. The counted 20 is the cash sale, 1 * 10 + 2 * 5; the card sale adds nothing to the
    // drawer.
    const json closed = ok("close_shift", {{"lastSaleId", report["lastSaleId"]},
                                           {"countedCash", 20},
                                           {"closedAt", "2026-03-01T20:00:00Z"}});
    // Recorded after the close, so it falls into the open shift. Only the second line comes back,
    // giving one line and a total of -5.
    refund("cccc0003", "aaaa0001", {0, 1});

    const json open = ok("list_shift_receipts", {{"shift", nullptr}});
    EXPECT_EQ(open["shift"], nullptr);
    EXPECT_EQ(open["previousId"], closed["id"]);
    EXPECT_EQ(open["nextId"], nullptr);
    EXPECT_EQ(open["receipts"], json::parse(R"([{"saleUuid": "cccc0003",
        "timestamp": "2026-03-01T11:00:00Z", "lines": 1, "total": -5.0, "paymentMethod": "cash",
        "status": "pending", "refundOf": "aaaa0001"}])"));

    const json before = ok("list_shift_receipts", {{"shift", closed["id"]}});
    // The open shift that follows has no id, so the newest closed shift has no next one to point
    // to.
    EXPECT_EQ(before["nextId"], nullptr);
    EXPECT_EQ(before["previousId"], nullptr);
    ASSERT_EQ(before["receipts"].size(), 2U);
    // Both sales carry the same timestamp, so newest first here follows the order of recording and
    // not the time written on the receipt.
    EXPECT_EQ(before["receipts"][0]["saleUuid"], "bbbb0002");
    EXPECT_EQ(before["receipts"][0]["status"], "failed");
    EXPECT_EQ(before["receipts"][1]["saleUuid"], "aaaa0001");
    EXPECT_EQ(before["receipts"][1]["lines"], 2);
    EXPECT_EQ(before["receipts"][1]["status"], "synced");
    // The link is shown on the refund alone; the original is not marked, although part of it has
    // been given back.
    EXPECT_EQ(before["receipts"][1]["refundOf"], nullptr);
    // An unknown shift is an error, so it cannot be mistaken for a shift without receipts.
    EXPECT_EQ(fails("list_shift_receipts", {{"shift", 99}}), "Смена 99 не найдена");
}

}  // namespace
}  // namespace kassa
