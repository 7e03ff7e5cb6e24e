/*
 * Checks how dispatch_command turns a command name and its arguments into an outcome. The call
 * gives an empty optional for a name it does not know, and otherwise a success or a failure whose
 * exact text the tests compare. Arguments go in either as parsed JSON or as json_text, and both
 * forms have to behave alike. The first two tests use a database state that was not opened; the
 * rest run on the dispatcher fixture, which calls init before each test. Where a refusal must
 * leave no trace, raw_db reads the database file past the commands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "db_support.hpp"

namespace kassa {
namespace {

using testing::raw_db;
using testing::sale_json;
using testing::store_fixture;

// Handled means that the optional holds an outcome, be it a success or a failure. Case, spaces, a
// line break or a different separator each make a name unknown.
TEST(dispatcher_names, only_exact_command_names_are_handled) {
    fixed_app_handle app{std::nullopt};
    db_state db;
    for (const char* name : {"Init_db", "INIT_DB", "init_db ", " init_db", "init-db", "", "initdb",
                             "get_products\n", "store|load", "plugin:sql|load"}) {
        EXPECT_FALSE(dispatch_command(name, json::object(), app, db)) << '"' << name << '"';
    }
    // The length of 14 counts the 12 letters, the NUL and the x. A comparison that stopped at the
    // NUL would take this for get_products.
    const std::string with_nul("get_products\0x", 14);
    EXPECT_FALSE(dispatch_command(with_nul, json::object(), app, db));
    // Most of these calls lack their arguments, but a failure outcome still counts as handled, so
    // the loop checks just that each table name is recognised.
    for (const command& c : command_table) {
        EXPECT_TRUE(dispatch_command(c.name, json::object(), app, db)) << c.name;
    }
}

// Each case carries arguments the command can read, so the one thing left to fail is the database
// that was not opened. The cases are written out by hand because each command needs arguments of
// its own; a new command needs its own row.
TEST(dispatcher_state, every_command_but_init_db_needs_init_db_first) {
    fixed_app_handle app{std::nullopt};
    db_state db;
    const json sale = sale_json("s");
    struct call_case {
        const char* name;
        json args;
    };
    for (const auto& c :
         {call_case{"get_products", json::object()},
          call_case{"cache_products", {{"products", json::array()}}},
          call_case{"insert_pending_sale", {{"sale", sale}}},
          call_case{"get_pending_sales", {{"limit", 5}}},
          call_case{"mark_sale_synced", {{"saleUuid", "s"}}},
          call_case{"mark_sale_failed", {{"saleUuid", "s"}, {"reason", "r"}}},
          call_case{"get_queue_summary", json::object()},
          call_case{"get_catalogue_validators", json::object()},
          call_case{"set_catalogue_validators", {{"validators", nullptr}}},
          call_case{"park_receipt",
                    {{"receipt", {{"pointId", "p"}, {"parkedAt", "t"}, {"lines", sale["lines"]}}}}},
          call_case{"list_parked_receipts", {{"pointId", "p"}}},
          call_case{"take_parked_receipt", {{"pointId", "p"}, {"id", 1}}}}) {
        EXPECT_EQ(dispatch_command(c.name, c.args, app, db)->error(), "db not initialized")
            << c.name;
    }
}

// Opens the database before each test, so that a failure comes from the arguments and not from "db
// not initialized". The app, the database state and the helpers ok, fails and call come from
// store_fixture.
class dispatcher : public store_fixture {
  protected:
    void SetUp() override { init(); }
};

// The texts follow two patterns: a key that is absent gives "missing required key", and a value of
// the wrong kind gives what was found and what was expected. Callers see these texts, so a change
// of wording breaks this test on purpose.
TEST_F(dispatcher, missing_and_malformed_arguments_have_exact_texts) {
    struct arg_case {
        const char* name;
        const char* args;
        const char* message;
    };
    // Arguments are read in a fixed order and the first bad one is reported: mark_sale_failed with
    // {} names saleUuid, not reason. Arguments that are an array or null count as having no keys,
    // and "Products" does not match products. A product given as an array is measured by length,
    // here 3 against 7.
    const arg_case cases[] = {
        {"cache_products", "{}",
         "invalid args `products` for command `cache_products`: command cache_products missing "
         "required key products"},
        {"cache_products", "[]",
         "invalid args `products` for command `cache_products`: command cache_products missing "
         "required key products"},
        {"cache_products", R"({"Products":[]})",
         "invalid args `products` for command `cache_products`: command cache_products missing "
         "required key products"},
        {"cache_products", R"({"products":"x"})",
         "invalid args `products` for command `cache_products`: invalid type: string \"x\", "
         "expected a sequence"},
        {"cache_products", R"({"products":null})",
         "invalid args `products` for command `cache_products`: invalid type: null, expected a "
         "sequence"},
        {"cache_products", R"({"products":[["1","s","n"]]})",
         "invalid args `products` for command `cache_products`: invalid length 3, expected "
         "struct Product with 7 elements"},
        {"insert_pending_sale", "null",
         "invalid args `sale` for command `insert_pending_sale`: command insert_pending_sale "
         "missing required key sale"},
        {"insert_pending_sale", R"({"sale":{"saleUuid":"s","timestamp":"t","userId":"u",
           "deviceId":"d","pointId":"p","paymentMethod":"cash","total":1,"status":"pending"}})",
         "invalid args `sale` for command `insert_pending_sale`: missing field `lines`"},
        {"insert_pending_sale", R"({"sale":"s"})",
         "invalid args `sale` for command `insert_pending_sale`: invalid type: string \"s\", "
         "expected struct LocalSale"},
        {"insert_pending_sale", R"({"sale":{"saleUuid":"b","timestamp":"t","userId":"u",
           "deviceId":"d","pointId":"p","paymentMethod":"cash","total":1,"status":"pending",
           "lines":[]},"header":{"company":"c","point":"p"}})",
         "invalid args `header` for command `insert_pending_sale`: missing field `cashier`"},
        {"mark_sale_synced", "{}",
         "invalid args `saleUuid` for command `mark_sale_synced`: command mark_sale_synced "
         "missing required key saleUuid"},
        {"mark_sale_synced", R"({"saleUuid":5})",
         "invalid args `saleUuid` for command `mark_sale_synced`: invalid type: integer `5`, "
         "expected a string"},
        {"mark_sale_failed", "{}",
         "invalid args `saleUuid` for command `mark_sale_failed`: command mark_sale_failed "
         "missing required key saleUuid"},
        {"mark_sale_failed", R"({"reason":"r","saleUuid":[]})",
         "invalid args `saleUuid` for command `mark_sale_failed`: invalid type: sequence, "
         "expected a string"},
        {"mark_sale_failed", R"({"saleUuid":"a"})",
         "invalid args `reason` for command `mark_sale_failed`: command mark_sale_failed "
         "missing required key reason"},
        {"mark_sale_failed", R"({"saleUuid":"a","reason":null})",
         "invalid args `reason` for command `mark_sale_failed`: invalid type: null, expected a "
         "string"},
    };
    // Stores sale "a" first, so that the refused mark_sale_failed calls that name it have a real
    // row they could have changed.
    ok("insert_pending_sale", {{"sale", sale_json("a")}});
    raw_db raw(db_file());
    // Joins the contents of both tables into one text; comparing it again after the loop shows
    // that no refused call wrote anything, including the sale "b" whose header was incomplete.
    const auto before = raw.query("SELECT * FROM sales") + raw.query("SELECT * FROM sale_lines");
    for (const auto& c : cases) {
        EXPECT_EQ(fails(c.name, json::parse(c.args)), c.message) << c.name << " " << c.args;
    }
    EXPECT_EQ(raw.query("SELECT * FROM sales") + raw.query("SELECT * FROM sale_lines"), before);
    EXPECT_EQ(ok("get_pending_sales")[0]["status"], "pending");
}

// Every command of the table names itself, as the table names it, when its arguments cannot be
// read, whether it is handed parsed arguments or their text. Only the commands listed here have
// no argument that must be given.
TEST_F(dispatcher, an_unreadable_argument_names_the_command_it_was_given_to) {
    // A command added to the table without a required argument has to be listed here, or the loop
    // below expects a failure from it.
    const std::vector<std::string_view> need_nothing = {"init_db",
                                                        "get_products",
                                                        "get_pending_sales",
                                                        "get_queue_summary",
                                                        "get_catalogue_validators",
                                                        "get_shift_report",
                                                        "list_shift_receipts"};
    // Group 1 is the argument, groups 2 and 3 are the command in its two places, and group 4 is
    // the key. Comparing 2 and 3 with the table name catches a handler that reports under another
    // command's name.
    const std::regex names_it(R"(invalid args `(\w+)` for command `(\w+)`: command (\w+) )"
                              R"(missing required key (\w+))");
    for (const command& c : command_table) {
        const bool needs_nothing =
            std::find(need_nothing.begin(), need_nothing.end(), c.name) != need_nothing.end();
        // The same null goes in twice, once parsed and once as text. Dereferencing the optional is
        // sound because the name comes from the table itself.
        for (const auto& result :
             {call(c.name, nullptr), *dispatch_command(c.name, json_text{"null"}, app, db)}) {
            if (needs_nothing) {
                EXPECT_TRUE(result.ok) << c.name << ": " << result.value_dump();
                continue;
            }
            ASSERT_FALSE(result.ok) << c.name;
            std::smatch m;
            // The match results point into this string, so it needs a name and has to outlive
            // them.
            const std::string text = result.error();
            ASSERT_TRUE(std::regex_match(text, m, names_it)) << text;
            EXPECT_EQ(m[2].str(), c.name) << text;
            EXPECT_EQ(m[3].str(), c.name) << text;
            EXPECT_EQ(m[1].str(), m[4].str()) << text;
        }
    }
}

// None of the inputs holds a limit, the one key get_pending_sales would read, so arrays and plain
// strings do as well as objects. Calling init_db on a database that is already open succeeds each
// time.
TEST_F(dispatcher, commands_without_arguments_ignore_what_they_are_given) {
    for (const char* args : {"{}", R"({"unrelated":1,"products":"x"})", "null", "[1,2]", "\"s\""}) {
        EXPECT_TRUE(call("init_db", json::parse(args)).ok) << args;
        EXPECT_EQ(call("get_products", json::parse(args)).json_value(), json::array()) << args;
        EXPECT_EQ(call("get_pending_sales", json::parse(args)).value, json::array()) << args;
    }
}

// Commands that change the store answer null. The array answers are covered by the test above.
TEST_F(dispatcher, success_values_are_null_or_arrays) {
    EXPECT_EQ(ok("cache_products", {{"products", json::array()}}), nullptr);
    EXPECT_EQ(ok("insert_pending_sale", {{"sale", sale_json("a")}}), nullptr);
    EXPECT_EQ(ok("mark_sale_failed", {{"saleUuid", "a"}, {"reason", "r"}}), nullptr);
    EXPECT_EQ(ok("mark_sale_synced", {{"saleUuid", "a"}}), nullptr);
    EXPECT_EQ(ok("init_db"), nullptr);
}

TEST_F(dispatcher, argument_text_that_does_not_parse_is_a_failure) {
    // get_products needs no arguments, yet text that breaks off is still a failure: the text is
    // parsed before the command runs.
    auto result = dispatch_command("get_products", json_text{"{\"a\":"}, app, db);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_NE(result->error().find("parse error"), std::string::npos) << result->error();
    // The name is looked up before the text matters, so an unknown command gives an empty optional
    // and not a parse failure.
    EXPECT_FALSE(dispatch_command("nope", json_text{"{"}, app, db));
    EXPECT_TRUE(dispatch_command("get_products", json_text{"{}"}, app, db)->ok);
}

// Hostile JSON must end as a failure text, never as a crash or an escaped exception.
TEST_F(dispatcher, hostile_input_cannot_crash_the_host) {
    // Nesting this deep would exhaust the stack of a reader that recurses once per level without a
    // limit.
    const std::string deep_arrays = std::string(200000, '[') + std::string(200000, ']');
    const std::string deep_objects = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) {
            s += "{\"a\":";
        }
        s += "1";
        s += std::string(100000, '}');
        return s;
    }();
    struct hostile_case {
        const char* name;
        std::string args;
    };
    // Besides the deep nesting, the cases hold numbers beyond the range of a double (1e400) or of
    // a 64-bit integer, a lone surrogate, and bytes that are not UTF-8. The deep array also goes
    // to get_products, which ignores its arguments.
    const hostile_case cases[] = {
        {"cache_products", R"({"products":)" + deep_arrays + "}"},
        {"insert_pending_sale", R"({"sale":)" + deep_objects + "}"},
        {"insert_pending_sale", R"({"sale":[)" + deep_arrays + "]}"},
        {"get_pending_sales", R"({"limit":1e400})"},
        {"get_pending_sales", R"({"limit":-99999999999999999999999})"},
        {"cache_products",
         R"({"products":[{"id":"1","sku":"s","name":"n","category":"c","price":1e999,)"
         R"("updatedAt":"u"}]})"},
        {"mark_sale_synced", R"({"saleUuid":"\ud800"})"},
        {"mark_sale_synced", "{\"saleUuid\":\"\xff\xfe\"}"},
        {"get_products", deep_arrays},
    };
    for (const auto& c : cases) {
        std::optional<outcome> result;
        ASSERT_NO_THROW(result = dispatch_command(c.name, json_text{c.args}, app, db))
            << c.args.substr(0, 60);
        ASSERT_TRUE(result);
        // Success is allowed as well; what counts is that a failure has a text and that the text
        // can be written out. dump() throws on invalid UTF-8, so it would expose a message that
        // quotes the input's raw bytes.
        if (!result->ok) {
            EXPECT_NO_THROW((void)result->value.dump()) << c.args.substr(0, 60);
            EXPECT_FALSE(result->error().empty());
        }
    }
    // Invalid UTF-8 built inside the host (not parsed) is refused as well, with a text that can
    // be written out.
    const auto bad = call("mark_sale_synced", json{{"saleUuid", std::string("\xC3(")}});
    // The byte C3 announces a second byte, but a plain bracket follows, so the string is not valid
    // UTF-8. The text describes the value instead of quoting it.
    EXPECT_EQ(bad.error(),
              "invalid args `saleUuid` for command `mark_sale_synced`: invalid value: string "
              "with invalid UTF-8, expected a string");
    // Here the type is wrong too, and such a message normally quotes the string it found, as in
    // string "x" above. The bad bytes must not reach the text unchanged.
    const auto bad_type = call("cache_products", json{{"products", std::string("\xC3(")}});
    EXPECT_NO_THROW((void)bad_type.value.dump());
    // The refused calls stored no product, and the database still answers after them.
    EXPECT_EQ(ok("get_products"), json::array());
}

}  // namespace
}  // namespace kassa

namespace kassa {
namespace {

// The cash desk's commands: what they read, and the shape of what they answer.
TEST_F(dispatcher, cash_desk_commands_read_their_arguments_and_answer_json) {
    // The refusals come first, while the tables are empty, and then one sale is stored, read back
    // and closed into a shift.
    struct arg_case {
        const char* name;
        const char* args;
        const char* message;
    };
    // insert_cash_sale reads sale, then received, then header: the rows without a usable received
    // have a complete sale, and the header row has both. header and shift may be left out, but a
    // value that is given must have the right type.
    const arg_case cases[] = {
        {"insert_cash_sale", R"({"received":10})",
         "invalid args `sale` for command `insert_cash_sale`: command insert_cash_sale missing "
         "required key sale"},
        {"insert_cash_sale", R"({"sale":{"saleUuid":"x","timestamp":"t","userId":"u",
           "deviceId":"d","pointId":"p","paymentMethod":"cash","total":1,"status":"pending",
           "lines":[]}})",
         "invalid args `received` for command `insert_cash_sale`: command insert_cash_sale "
         "missing required key received"},
        {"insert_cash_sale", R"({"sale":{"saleUuid":"x","timestamp":"t","userId":"u",
           "deviceId":"d","pointId":"p","paymentMethod":"cash","total":1,"status":"pending",
           "lines":[]},"received":"1000"})",
         "invalid args `received` for command `insert_cash_sale`: invalid type: string "
         "\"1000\", expected f64"},
        {"insert_cash_sale", R"({"sale":{"saleUuid":"x","timestamp":"t","userId":"u",
           "deviceId":"d","pointId":"p","paymentMethod":"cash","total":1,"status":"pending",
           "lines":[]},"received":10,"header":"Зелвора"})",
         "invalid args `header` for command `insert_cash_sale`: invalid type: string "
         "\"Зелвора\", expected struct ReceiptHeader"},
        {"get_sale", "{}",
         "invalid args `saleUuid` for command `get_sale`: command get_sale missing required key "
         "saleUuid"},
        {"get_shift_report", R"({"shift":"1"})",
         "invalid args `shift` for command `get_shift_report`: invalid type: string \"1\", "
         "expected i64"},
        {"close_shift", R"({"countedCash":1,"closedAt":"t"})",
         "invalid args `lastSaleId` for command `close_shift`: command close_shift missing "
         "required key lastSaleId"},
        {"close_shift", R"({"lastSaleId":1,"closedAt":"t"})",
         "invalid args `countedCash` for command `close_shift`: command close_shift missing "
         "required key countedCash"},
        {"close_shift", R"({"lastSaleId":1,"countedCash":1})",
         "invalid args `closedAt` for command `close_shift`: command close_shift missing "
         "required key closedAt"},
        {"set_opening_float", R"({"amount":null})",
         "invalid args `amount` for command `set_opening_float`: invalid type: null, expected "
         "f64"},
        {"remember_cashier", R"({"userId":"u"})",
         "invalid args `login` for command `remember_cashier`: command remember_cashier missing "
         "required key login"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fails(c.name, json::parse(c.args)), c.message) << c.name << " " << c.args;
    }
    raw_db raw(db_file());
    // Joins three counts as text, so "000" means that all three tables are empty; a single stored
    // sale would give "100".
    EXPECT_EQ(raw.query("SELECT COUNT(*) FROM sales") + raw.query("SELECT COUNT(*) FROM shifts") +
                  raw.query("SELECT COUNT(*) FROM cashiers"),
              "000");

    // What a printer reads back: the sale in its queue form with the amounts, and the close.
    ok("insert_cash_sale", {{"sale", sale_json("a", 1)}, {"received", 20}});
    json sale = ok("get_sale", {{"saleUuid", "a"}});
    EXPECT_EQ(sale["received"], 20.0);
    // 20 received less 9.5 change means that the sale comes to 10.5, the same amount that is
    // counted when the shift is closed below.
    EXPECT_EQ(sale["change"], 9.5);
    // Without the two cash amounts, the sale must equal its entry in the queue, so both commands
    // have to build the rest alike.
    sale.erase("received");
    sale.erase("change");
    EXPECT_EQ(sale, ok("get_pending_sales")[0]);
    // The table held no sale before, so the one just stored has the id 1 that the close refers to.
    const json closed =
        ok("close_shift", {{"lastSaleId", 1}, {"countedCash", 10.5}, {"closedAt", "t"}});
    std::vector<std::string> keys;
    for (const auto& [key, value] : closed.items()) {
        keys.push_back(key);
    }
    // Comparing vectors checks the order of the keys as well as their names, so an added, dropped
    // or moved key fails here.
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "id",          "openedAt",     "closedAt",    "lastSaleId",   "sales",
                  "cashTotal",   "cardTotal",    "total",       "refunds",      "cashRefunds",
                  "cardRefunds", "firstReceipt", "lastReceipt", "openingFloat", "expectedCash",
                  "pending",     "failed",       "cashiers",    "countedCash",  "difference",
                  "previousId",  "nextId"}));
    // The answer of close_shift and a later reading of the same shift must agree in each field.
    EXPECT_EQ(closed, ok("get_shift_report", {{"shift", 1}}));
    // No shift given, or null: the open one.
    EXPECT_EQ(ok("get_shift_report")["previousId"], 1);
    // An open shift has no id yet, so the field is null, while its previousId already points at
    // the shift closed above.
    EXPECT_EQ(ok("get_shift_report", nullptr)["id"], nullptr);
}

}  // namespace
}  // namespace kassa
