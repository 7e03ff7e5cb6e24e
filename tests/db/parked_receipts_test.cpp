/*
 * Drives the commands `park_receipt`, `list_parked_receipts` and `take_parked_receipt` against a
 * store opened anew for each test, checking the JSON they return and the exact error texts. A
 * receipt goes in with `park`, shows up in `listed` as a short summary, and comes out whole with
 * `take`, which also removes it. Taking needs both the id and the point it was parked at, and can
 * park another receipt in the same step. Where a command's answer cannot prove that nothing
 * changed, a second connection reads the whole table before and after.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "db_support.hpp"

namespace kassa {
namespace {

using testing::raw_db;
using testing::store_fixture;

// Price and quantity are doubles, so whole amounts are dumped with a decimal part: `line("p-3", 5,
// 2)` leads to a listed total of `10.0`, not `10`.
json line(const std::string& id, double price, double qty, const std::string& name = "Товар") {
    return json{{"productId", id}, {"name", name}, {"unitPrice", price}, {"qty", qty}};
}

json receipt(const std::string& point, const std::string& at, const std::vector<json>& lines) {
    return json{{"pointId", point}, {"parkedAt", at}, {"lines", json(lines)}};
}

class parked_receipts : public store_fixture {
  protected:
    void SetUp() override { init(); }
    json park(const json& r) { return ok("park_receipt", {{"receipt", r}}); }
    json list(const std::string& point) { return ok("list_parked_receipts", {{"pointId", point}}); }
    // "id:lineCount:total" of each receipt parked at the point.
    std::string listed(const std::string& point) {
        // Joined in the order the command returns them, so a comparison with this string also
        // fixes the order of the list. A point with nothing parked gives an empty string.
        std::string out;
        for (const auto& r : list(point)) {
            out += (out.empty() ? "" : ",") + r["id"].dump() + ":" + r["lineCount"].dump() + ":" +
                   r["total"].dump();
        }
        return out;
    }
    // Without a replacement the key is still sent, as JSON null, which the command takes as
    // nothing to park. The failing takes that leave the key out altogether reach the same lookup.
    json take(const std::string& point, std::int64_t id, const json& replacement = nullptr) {
        return ok("take_parked_receipt",
                  {{"pointId", point}, {"id", id}, {"replacement", replacement}});
    }
};

TEST_F(parked_receipts, come_back_with_their_lines_and_unit_prices_and_go) {
    EXPECT_EQ(list("pt-1"), json::array());
    // `p-2` stands before `p-1` so that a store sorting lines by product would be noticed, and 0.1
    // has no exact binary form, so price and total must come back as the very same doubles.
    const std::vector<json> lines = {line("p-2", 0.1, 3, "Чай «Ёлка»"), line("p-1", 120, 1)};
    const json first = park(receipt("pt-1", "2026-03-01T10:00:00.000Z", lines));
    // The total is summed in line order, as the receipt on screen sums it.
    EXPECT_EQ(first, json({{"id", 1},
                           {"parkedAt", "2026-03-01T10:00:00.000Z"},
                           {"lineCount", 2},
                           {"total", 0.1 * 3 + 120 * 1}}));
    park(receipt("pt-1", "2026-03-01T10:05:00.000Z", {line("p-3", 5, 2)}));
    EXPECT_EQ(listed("pt-1"), "1:2:120.3,2:1:10.0");

    EXPECT_EQ(take("pt-1", 1), json({{"id", 1},
                                     {"pointId", "pt-1"},
                                     {"parkedAt", "2026-03-01T10:00:00.000Z"},
                                     {"lines", json(lines)}}));
    // Taking is also removing: only the second receipt is left, and asking for the first again
    // must fail rather than hand out its lines twice.
    EXPECT_EQ(listed("pt-1"), "2:1:10.0");
    EXPECT_EQ(fails("take_parked_receipt", {{"pointId", "pt-1"}, {"id", 1}}),
              "parked receipt 1 not found");
    // Kept across a second start, and numbered on after the one taken.
    init();
    // One receipt is still parked here, so numbering by count would give 2 and collide with it;
    // the id goes on to 3.
    EXPECT_EQ(park(receipt("pt-1", "t", {line("p", 1, 1)}))["id"], 3);
    EXPECT_EQ(listed("pt-1"), "2:1:10.0,3:1:1.0");
}

TEST_F(parked_receipts, belong_to_their_sales_point) {
    // Ids run across all points: the first receipt of `pt-2` gets 2, not 1.
    park(receipt("pt-1", "t", {line("a", 1, 1)}));
    park(receipt("pt-2", "t", {line("b", 2, 1)}));
    EXPECT_EQ(listed("pt-1"), "1:1:1.0");
    EXPECT_EQ(listed("pt-2"), "2:1:2.0");
    EXPECT_EQ(listed(""), "");
    EXPECT_EQ(fails("take_parked_receipt", {{"pointId", "pt-2"}, {"id", 1}}),
              "parked receipt 1 not found");
    // Naming another point's receipt is answered as if it did not exist, and must leave it where
    // it was.
    EXPECT_EQ(listed("pt-1"), "1:1:1.0");
    EXPECT_EQ(take("pt-2", 2)["lines"], json::array({line("b", 2, 1)}));
}

TEST_F(parked_receipts, a_replacement_is_parked_in_the_same_transaction_as_the_take) {
    park(receipt("pt-1", "t1", {line("a", 1, 1)}));
    // Its total is 2 * 2 + 3 * 1 = 7, seen below as `2:2:7.0`.
    const json current = receipt("pt-1", "t2", {line("b", 2, 2), line("c", 3, 1)});
    // A take that fails parks nothing.
    EXPECT_EQ(
        fails("take_parked_receipt", {{"pointId", "pt-1"}, {"id", 7}, {"replacement", current}}),
        "parked receipt 7 not found");
    EXPECT_EQ(listed("pt-1"), "1:1:1.0");
    EXPECT_EQ(take("pt-1", 1, current)["lines"], json::array({line("a", 1, 1)}));
    // The replacement gets id 2, so the failed take before it used up no number either.
    EXPECT_EQ(listed("pt-1"), "2:2:7.0");
    EXPECT_EQ(take("pt-1", 2)["lines"], current["lines"]);
    EXPECT_EQ(listed("pt-1"), "");
}

// A receipt whose stored lines cannot be read stays where it is, and so does the replacement.
TEST_F(parked_receipts, unreadable_lines_fail_the_take_and_change_nothing) {
    park(receipt("pt-1", "t", {line("a", 1, 1)}));
    // The commands refuse broken lines on the way in, so the broken text has to be written into
    // the table past them, over a connection of its own.
    raw_db raw(db_file());
    const auto before = [&] { return raw.query("SELECT * FROM parked_receipts ORDER BY id"); };
    struct stored_case {
        const char* lines;
        const char* message;
    };
    // The first text is cut off after 17 characters, hence the error at column 18. The second is
    // valid JSON but lacks a field, so it passes the parser and fails when the line is read.
    for (const auto& c : {
             stored_case{R"([{"productId":"a")",
                         "parked receipt 1 has unreadable lines: "
                         "[json.exception.parse_error.101] parse error "
                         "at line 1, column 18: syntax error while "
                         "parsing object - unexpected end of input; "
                         "expected '}'"},
             stored_case{R"([{"productId":"a"}])",
                         "parked receipt 1 has unreadable lines: missing field `name`"},
         }) {
        // The text is put between single quotes in the SQL as it is, so a new case must not
        // contain one.
        raw.exec(std::string("UPDATE parked_receipts SET lines = '") + c.lines + "';");
        // Taken after the update, so it holds the broken text. Equality later means the row was
        // not deleted and the replacement was not added.
        const std::string kept = before();
        EXPECT_EQ(fails("take_parked_receipt",
                        {{"pointId", "pt-1"},
                         {"id", 1},
                         {"replacement", receipt("pt-1", "t", {line("b", 1, 1)})}}),
                  c.message);
        EXPECT_EQ(before(), kept);
    }
}

TEST_F(parked_receipts, arguments_are_checked_before_anything_is_stored) {
    struct arg_case {
        const char* name;
        const char* args;
        const char* message;
    };
    // Several cases have two faults and fix which is reported: a missing `parkedAt` or a numeric
    // `pointId` comes before the empty `lines`.
    const auto cases = std::to_array<arg_case>({
        {"park_receipt", "{}",
         "invalid args `receipt` for command `park_receipt`: command park_receipt missing "
         "required key receipt"},
        {"park_receipt", R"({"receipt":{"pointId":"p","parkedAt":"t","lines":[]}})",
         "invalid args `receipt` for command `park_receipt`: a parked receipt needs at least one "
         "line"},
        {"park_receipt",
         R"({"receipt":{"pointId":"p","parkedAt":"t","lines":[{"productId":"a","name":"n",
            "unitPrice":1,"qty":1},{"productId":"b","name":"n","unitPrice":1,"qty":0}]}})",
         "invalid args `receipt` for command `park_receipt`: the quantity of `b` must be above 0"},
        {"park_receipt",
         R"({"receipt":{"pointId":"p","parkedAt":"t","lines":[{"productId":"a","name":"n",
            "unitPrice":1,"qty":-2}]}})",
         "invalid args `receipt` for command `park_receipt`: the quantity of `a` must be above 0"},
        {"park_receipt", R"({"receipt":{"pointId":"p","lines":[]}})",
         "invalid args `receipt` for command `park_receipt`: missing field `parkedAt`"},
        {"park_receipt", R"({"receipt":["p","t"]})",
         "invalid args `receipt` for command `park_receipt`: invalid length 2, expected struct "
         "ParkedReceipt with 3 elements"},
        {"park_receipt", R"({"receipt":{"pointId":5,"parkedAt":"t","lines":[]}})",
         "invalid args `receipt` for command `park_receipt`: invalid type: integer `5`, expected "
         "a string"},
        {"list_parked_receipts", "{}",
         "invalid args `pointId` for command `list_parked_receipts`: command "
         "list_parked_receipts missing required key pointId"},
        {"list_parked_receipts", R"({"pointId":null})",
         "invalid args `pointId` for command `list_parked_receipts`: invalid type: null, "
         "expected a string"},
        {"take_parked_receipt", R"({"id":1})",
         "invalid args `pointId` for command `take_parked_receipt`: command take_parked_receipt "
         "missing required key pointId"},
        {"take_parked_receipt", R"({"pointId":"p","id":"1"})",
         "invalid args `id` for command `take_parked_receipt`: invalid type: string \"1\", "
         "expected i64"},
        {"take_parked_receipt", R"({"pointId":"p","id":1.5})",
         "invalid args `id` for command `take_parked_receipt`: invalid type: floating point "
         "`1.5`, expected i64"},
        {"take_parked_receipt", R"({"pointId":"p","id":1,"replacement":{"pointId":"p",
            "parkedAt":"t","lines":[]}})",
         "invalid args `replacement` for command `take_parked_receipt`: a parked receipt needs "
         "at least one line"},
        {"take_parked_receipt", R"({"pointId":"p","id":1,"replacement":"x"})",
         "invalid args `replacement` for command `take_parked_receipt`: invalid type: string "
         "\"x\", expected struct ParkedReceipt"},
    });
    // Parked at `p` with id 1, the very receipt the take cases name. Their failure thus comes from
    // the arguments and not from a missing receipt, and a take that went ahead too early would
    // show in the table.
    park(receipt("p", "t", {line("a", 1, 1)}));
    raw_db raw(db_file());
    const auto before = raw.query("SELECT * FROM parked_receipts");
    for (const auto& c : cases) {
        EXPECT_EQ(fails(c.name, json::parse(c.args)), c.message) << c.name << " " << c.args;
    }
    // One comparison after the loop covers every case, as a row added or removed by one of them
    // would still show.
    EXPECT_EQ(raw.query("SELECT * FROM parked_receipts"), before);
}

}  // namespace
}  // namespace kassa
