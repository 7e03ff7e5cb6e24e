/*
 * Tests the product cache and the sales queue by sending commands and comparing their JSON answers
 * or exact error texts. The fixtures initialise the store first, then use ok for calls that must
 * succeed and fails for calls that must be refused. A raw_db on the same file looks at what was
 * really stored, plants values the commands would not accept, or holds a competing transaction.
 * Later tests run cache_products from raw argument text and from parsed arguments side by side,
 * and compare the text get_products writes with the JSON writer's output.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/utf8.hpp"
#include "db/catalogue.hpp"
#include "db_support.hpp"

namespace kassa {
namespace {

using testing::product_json;
using testing::raw_db;
using testing::sale_json;
using testing::store_fixture;

class product_cache : public store_fixture {
  protected:
    void SetUp() override { init(); }
    // Joins the names in the order get_products returns them, so comparing the result checks the
    // sorting as well as the content.
    std::string names() {
        std::string out;
        for (const auto& p : ok("get_products")) {
            out += (out.empty() ? "" : ",") + p["name"].get<std::string>();
        }
        return out;
    }
};

TEST_F(product_cache, empty_right_after_the_first_init) {
    EXPECT_EQ(ok("get_products"), json::array());
}

TEST_F(product_cache, stores_seven_keys_and_drops_the_rest) {
    // This product has two keys the cache does not keep, stock and tags, has no photoUrl, and
    // gives its price as an integer. It has to come back with photoUrl null and the price as
    // 120.0.
    json server_product = json::parse(
        R"({"id":"p-1","sku":"S-1","name":"Чай","category":"Напитки","price":120,
            "updatedAt":"2026-02-01T09:00:00Z","stock":14,"tags":["hot"]})");
    json with_null_photo = product_json("p-2", "Кофе", 99.9);
    json with_photo = product_json("p-3", "Сок", 0.1);
    with_photo["photoUrl"] = "https://cdn.example/p3.png";
    ok("cache_products", {{"products", {server_product, with_null_photo, with_photo}}});

    const auto products = ok("get_products");
    ASSERT_EQ(products.size(), 3U);
    // Comparing the dumped text pins the order of the keys and the form of the number, 120.0 and
    // not 120.
    EXPECT_EQ(products[2].dump(),  // sorted by name: Кофе, Сок, Чай
              R"({"id":"p-1","sku":"S-1","name":"Чай","category":"Напитки","price":120.0,)"
              R"("photoUrl":null,"updatedAt":"2026-02-01T09:00:00Z"})");
    EXPECT_EQ(products[0]["photoUrl"], nullptr);
    EXPECT_EQ(products[1]["photoUrl"], "https://cdn.example/p3.png");
    // Exact equality is intended: the price is stored as a double, so 0.1 returns with the same
    // bits.
    EXPECT_EQ(products[1]["price"].get<double>(), 0.1);
    raw_db raw(db_file());
    // typeof tells an SQL NULL from a text such as 'null', and shows that a missing photoUrl and a
    // null one are stored alike.
    EXPECT_EQ(raw.query("SELECT id, typeof(photo_url), typeof(price) FROM products ORDER BY id"),
              "p-1|null|real\np-2|null|real\np-3|text|real");
}

TEST_F(product_cache, sorts_by_utf8_bytes) {
    // Byte order is not dictionary order: B is 0x42 and a is 0x61, so Banana precedes apple. Both
    // Cyrillic capitals start with 0xD0, and their second bytes, 0x81 for Ё and 0xAF for Я, decide
    // between them.
    ok("cache_products", {{"products",
                           {product_json("1", "Яблоко"), product_json("2", "apple"),
                            product_json("3", "Banana"), product_json("4", "Ёж")}}});
    EXPECT_EQ(names(), "Banana,apple,Ёж,Яблоко");
}

TEST_F(product_cache, replaces_the_whole_list_and_empties_with_an_empty_array) {
    const json list = {product_json("1", "a"), product_json("2", "b")};
    ok("cache_products", {{"products", list}});
    // Sending the same ids again must succeed. If the old rows were still there when the new ones
    // go in, the unique id would reject the list.
    ok("cache_products", {{"products", list}});
    raw_db raw(db_file());
    EXPECT_EQ(raw.query("SELECT group_concat(id) FROM products"), "1,2");
    ok("cache_products", {{"products", {product_json("3", "c")}}});
    EXPECT_EQ(names(), "c");
    // An empty array is a valid replacement that clears the cache, not a request to leave it
    // alone.
    ok("cache_products", {{"products", json::array()}});
    EXPECT_EQ(ok("get_products"), json::array());
}

TEST_F(product_cache, repeated_id_fails_and_keeps_the_previous_catalogue) {
    ok("cache_products", {{"products", {product_json("1", "old")}}});
    // The clash appears only at the second row, when the replacement is already under way. The old
    // list must still come back whole, so the replacement is all or nothing.
    EXPECT_EQ(
        fails("cache_products", {{"products", {product_json("2", "x"), product_json("2", "y")}}}),
        "UNIQUE constraint failed: products.id");
    EXPECT_EQ(names(), "old");
}

// The validators of the answer the cached catalogue came from: kept as given, one set at a time,
// dropped with the catalogue they describe, and kept when a replacement fails (the catalogue
// stays).
TEST_F(product_cache, validators_are_kept_with_the_catalogue_they_describe) {
    const json full = {{"pointId", "pt-001"},
                       {"etag", "W/\"abc\""},
                       {"lastModified", "Thu, 17 Dec 2026 06:00:00 GMT"}};
    const json etag_only = {{"pointId", "Точка 1/A"}, {"etag", "\"x\""}, {"lastModified", nullptr}};
    EXPECT_EQ(ok("get_catalogue_validators"), nullptr);
    ok("cache_products", {{"products", {product_json("1", "old")}}});
    ok("set_catalogue_validators", {{"validators", full}});
    EXPECT_EQ(ok("get_catalogue_validators"), full);
    // lastModified is left out here and reads back as null. The date from the previous set must
    // not survive, because a new set replaces the old one as a whole.
    ok("set_catalogue_validators", {{"validators", {{"pointId", "Точка 1/A"}, {"etag", "\"x\""}}}});
    EXPECT_EQ(ok("get_catalogue_validators"), etag_only);

    // A failed replacement leaves the catalogue, and so its validators, as they were.
    fails("cache_products", {{"products", {product_json("2", "x"), product_json("2", "y")}}});
    EXPECT_EQ(ok("get_catalogue_validators"), etag_only);
    // So does a restart.
    db_state again;
    // The new db_state has not been given any validators, so what it returns must come from the
    // database file.
    ASSERT_TRUE(dispatch_command("init_db", json::object(), app, again)->ok);
    EXPECT_EQ(
        dispatch_command("get_catalogue_validators", json::object(), app, again)->json_value(),
        etag_only);

    // A replacement drops them, by either way of reading the arguments.
    ok("cache_products", {{"products", {product_json("3", "new")}}});
    EXPECT_EQ(ok("get_catalogue_validators"), nullptr);
    ok("set_catalogue_validators", {{"validators", full}});
    const std::string text = json{{"products", {product_json("4", "newer")}}}.dump();
    // json_text passes the arguments as unparsed text, which cache_products reads by a different
    // route than a json value. Dropping the validators has to happen on both.
    ASSERT_TRUE(dispatch_command("cache_products", json_text{text}, app, db)->ok);
    EXPECT_EQ(ok("get_catalogue_validators"), nullptr);

    ok("set_catalogue_validators", {{"validators", full}});
    // An explicit null clears the validators without touching the products, as the final names
    // check confirms. Leaving the key out is an error instead, which the next test covers.
    ok("set_catalogue_validators", {{"validators", nullptr}});
    EXPECT_EQ(ok("get_catalogue_validators"), nullptr);
    EXPECT_EQ(names(), "newer");
}

TEST_F(product_cache, malformed_validators_are_refused_with_exact_texts) {
    const std::string prefix = "invalid args `validators` for command `set_catalogue_validators`: ";
    // The cases go from the outside in: no validators key, a value that is no object, a missing
    // pointId, then fields of the wrong type. etag may be absent, but a boolean is still refused.
    const std::pair<json, std::string> cases[] = {
        {json::object(), "command set_catalogue_validators missing required key validators"},
        {{{"validators", "x"}}, "invalid type: string \"x\", expected struct CatalogueValidators"},
        {{{"validators", json::object()}}, "missing field `pointId`"},
        {{{"validators", {{"pointId", 5}}}}, "invalid type: integer `5`, expected a string"},
        {{{"validators", {{"pointId", "p"}, {"etag", true}}}},
         "invalid type: boolean `true`, expected a string"},
    };
    // A valid set is stored first so that the check after the loop can show that no refused call
    // replaced or cleared it.
    ok("set_catalogue_validators", {{"validators", {{"pointId", "p"}, {"etag", "e"}}}});
    for (const auto& [args, text] : cases) {
        EXPECT_EQ(fails("set_catalogue_validators", args), prefix + text) << args.dump();
    }
    EXPECT_EQ(ok("get_catalogue_validators")["etag"], "e");
}

TEST_F(product_cache, malformed_product_changes_nothing) {
    ok("cache_products", {{"products", {product_json("1", "old")}}});
    json bad = product_json("2", "new");
    bad["category"] = nullptr;
    // The valid product "3" comes before the bad one in the list, and it must not be stored
    // either.
    EXPECT_EQ(fails("cache_products", {{"products", {product_json("3", "ok"), bad}}}),
              "invalid args `products` for command `cache_products`: invalid type: null, "
              "expected a string");
    EXPECT_EQ(names(), "old");
}

TEST_F(product_cache, stored_values_of_the_wrong_kind_are_reported_by_column) {
    raw_db raw(db_file());
    // Writing through raw_db gets around the argument checks of cache_products. The price column
    // cannot turn 'cheap' into a number, so it stays text and the fault surfaces only on reading.
    raw.exec("INSERT INTO products VALUES ('1', 's', 'n', 'c', 'cheap', NULL, 'u');");
    EXPECT_EQ(fails("get_products"),
              "cannot read column `price` (index 4) as real: the stored value is text");
    // Each update repairs the previous fault before planting the next, since a read reports just
    // one column. Here price becomes valid, so the error moves on to updated_at.
    raw.exec("UPDATE products SET price = 5, updated_at = x'00';");
    EXPECT_EQ(fails("get_products"),
              "cannot read column `updated_at` (index 6) as text: the stored value is blob");
    raw.exec("UPDATE products SET updated_at = 'u', name = CAST(x'ff' AS TEXT);");
    EXPECT_EQ(fails("get_products"),
              "cannot read column `name` (index 2) as text: the stored text is not valid UTF-8");
}

// ---- sales queue -----------------------------------------------------------------------------

class sales_queue : public store_fixture {
  protected:
    void SetUp() override { init(); }
    void insert(const std::string& uuid, int lines = 2) {
        ok("insert_pending_sale", {{"sale", sale_json(uuid, lines)}});
    }
    // Renders the listing as uuid:status pairs in the order returned, for example
    // "a:failed,b:pending", so one comparison covers membership, order and state.
    std::string queue(const json& args = json::object()) {
        std::string out;
        for (const auto& s : ok("get_pending_sales", args)) {
            out += (out.empty() ? "" : ",") + s["saleUuid"].get<std::string>() + ":" +
                   s["status"].get<std::string>();
        }
        return out;
    }
};

TEST_F(sales_queue, returns_sales_in_insert_order_with_their_lines) {
    // The timestamps run backwards, from the end of 2026 down to 2025, so sorting by time would
    // reverse the list. The expected order is that of insertion.
    ok("insert_pending_sale", {{"sale", sale_json("s1", 3, "2026-12-31T23:59:59Z")}});
    ok("insert_pending_sale", {{"sale", sale_json("s2", 0, "2026-01-01T00:00:00Z")}});
    json synced = sale_json("s3", 1, "2025-01-01T00:00:00Z");
    // A status sent by the caller is not taken over: the sale is queued as pending, otherwise it
    // would never be offered for upload.
    synced["status"] = "synced";
    ok("insert_pending_sale", {{"sale", synced}});

    const auto sales = ok("get_pending_sales");
    ASSERT_EQ(sales.size(), 3U);
    EXPECT_EQ(sales[0], sale_json("s1", 3, "2026-12-31T23:59:59Z"));
    // A sale without lines still carries an empty array, so readers need not handle a missing key.
    EXPECT_EQ(sales[1]["lines"], json::array());
    EXPECT_EQ(sales[2]["status"], "pending");
    EXPECT_EQ(queue(), "s1:pending,s2:pending,s3:pending");
}

TEST_F(sales_queue, fractional_quantities_and_odd_texts_come_back_unchanged) {
    // An empty uuid, an unparsable date and an unknown payment method are all accepted and
    // returned as they are, so the queue does not validate these texts.
    json sale = sale_json("", 1, "not a date");
    sale["paymentMethod"] = "barter";
    sale["lines"][0]["qty"] = 1.5;
    // The sum is 0.30000000000000004 in binary floating point, so any rounding on the way in or
    // out would break the equality below.
    sale["total"] = 0.1 + 0.2;
    ok("insert_pending_sale", {{"sale", sale}});
    EXPECT_EQ(ok("get_pending_sales")[0], sale);
}

TEST_F(sales_queue, repeated_sale_uuid_fails_and_keeps_the_first_sale) {
    insert("dup", 2);
    // The second sale differs in its total and its number of lines, so an overwrite or a partial
    // merge would show.
    json second = sale_json("dup", 4);
    second["total"] = 999;
    EXPECT_EQ(fails("insert_pending_sale", {{"sale", second}}),
              "UNIQUE constraint failed: sales.sale_uuid");
    EXPECT_EQ(ok("get_pending_sales"), json::array({sale_json("dup", 2)}));
    raw_db raw(db_file());
    // Two is the line count of the first sale. Any of the four lines of the refused one left
    // behind would raise it.
    EXPECT_EQ(raw.query("SELECT count(*) FROM sale_lines"), "2");
}

TEST_F(sales_queue, marks_move_sales_between_states) {
    insert("a");
    insert("b");
    insert("c");
    raw_db raw(db_file());

    ok("mark_sale_failed", {{"saleUuid", "a"}, {"reason", "HTTP 500"}});
    // A failed sale keeps its place in this listing. Only the upload batch, tested below, orders
    // by state.
    EXPECT_EQ(queue(), "a:failed,b:pending,c:pending");
    EXPECT_EQ(raw.query("SELECT error_reason FROM sales WHERE sale_uuid='a'"), "HTTP 500");

    ok("mark_sale_synced", {{"saleUuid", "a"}});
    ok("mark_sale_synced", {{"saleUuid", "b"}});
    EXPECT_EQ(queue(), "c:pending");
    // Syncing also clears the reason of the earlier failure, so an old error does not stay
    // attached to a delivered sale.
    EXPECT_EQ(raw.query("SELECT status, error_reason FROM sales WHERE sale_uuid='a'"),
              "synced|NULL");

    // A synced sale marked failed is offered again; synced twice stays synced.
    ok("mark_sale_failed", {{"saleUuid", "b"}, {"reason", "retry"}});
    ok("mark_sale_synced", {{"saleUuid", "a"}});
    EXPECT_EQ(queue(), "b:failed,c:pending");

    // Unknown identifiers: success, nothing changes.
    const auto before = raw.query("SELECT * FROM sales ORDER BY id");
    ok("mark_sale_synced", {{"saleUuid", "nobody"}});
    ok("mark_sale_failed", {{"saleUuid", "nobody"}, {"reason", "x"}});
    EXPECT_EQ(raw.query("SELECT * FROM sales ORDER BY id"), before);
    EXPECT_EQ(raw.query("SELECT count(*) FROM sales"), "3");  // nothing is ever deleted
}

TEST_F(sales_queue, upload_batch_puts_pending_first_and_refused_sales_off_until_due) {
    for (const char* uuid : {"a", "b", "c", "d"}) {
        insert(uuid, 1);
    }
    // The current time is an argument of the command, so the test moves the clock by passing
    // numbers and needs no sleeping.
    const auto batch = [&](std::int64_t now, std::int64_t limit = 100) {
        std::string out;
        for (const auto& s : ok("get_upload_batch", {{"limit", limit}, {"now", now}})) {
            out += (out.empty() ? "" : ",") + s["saleUuid"].get<std::string>();
        }
        return out;
    };
    const std::int64_t t0 = 1'800'000'000'000;
    // Refused and failed are different marks: a refusal starts a wait, here 60'000 ms, while a
    // plain failure leaves the sale due at once. Both show as failed in the old listing.
    ok("mark_sale_refused", {{"saleUuid", "a"}, {"reason", "API error 422"}, {"now", t0}});
    ok("mark_sale_failed", {{"saleUuid", "b"}, {"reason", "API error 503"}});
    // A refused sale waits; one failed otherwise is due at once, after the pending ones.
    EXPECT_EQ(batch(t0), "c,d,b");
    // The limit applies after the ordering, so a batch of one takes the first pending sale.
    EXPECT_EQ(batch(t0, 1), "c");
    EXPECT_EQ(batch(t0 + 59'999), "c,d,b");
    // The end of the wait is inclusive: a is still held back at 59'999 ms and due at exactly
    // 60'000. Once due it stands before b, since failed sales follow insertion order among
    // themselves.
    EXPECT_EQ(batch(t0 + 60'000), "c,d,a,b");
    // A clock set back since the refusal: a wait longer than the longest one is over.
    EXPECT_EQ(batch(t0 - 600'000), "c,d,b");
    // Ten minutes back leaves 660'000 ms to wait, which is within the one-hour maximum, so a stays
    // held back above. A day back would leave 86'460'000 ms, more than any refusal can set, so the
    // sale counts as due.
    EXPECT_EQ(batch(t0 - 86'400'000), "c,d,a,b");
    EXPECT_EQ(queue(), "a:failed,b:failed,c:pending,d:pending");  // the old listing is unchanged
    raw_db raw(db_file());
    EXPECT_EQ(raw.query("SELECT error_reason FROM sales WHERE sale_uuid='a'"), "API error 422");

    // The wait doubles with each refusal up to an hour.
    struct step {
        int refusals;
        std::int64_t wait_ms;
    };
    // The wait is 60'000 ms times two for every refusal after the first: 120'000 for two, 240'000
    // for three. Seven would give 3'840'000 and is cut to 3'600'000, and twenty must stay at that
    // cap without overflowing.
    for (const step s :
         {step{2, 120'000}, step{3, 240'000}, step{7, 3'600'000}, step{20, 3'600'000}}) {
        // The sale already has one refusal, and the count carries over from case to case, so the
        // loop only adds what is missing. The cases must therefore stay in ascending order.
        while (std::stoi(raw.query("SELECT failures FROM sale_retry WHERE sale_uuid='a'")) <
               s.refusals) {
            ok("mark_sale_refused", {{"saleUuid", "a"}, {"reason", "again"}, {"now", t0}});
        }
        EXPECT_EQ(raw.query("SELECT next_attempt_at FROM sale_retry WHERE sale_uuid='a'"),
                  std::to_string(t0 + s.wait_ms))
            << s.refusals;
    }
    // Synced sales are never offered; unknown ones get no schedule.
    ok("mark_sale_synced", {{"saleUuid", "c"}});
    ok("mark_sale_refused", {{"saleUuid", "nobody"}, {"reason", "x"}, {"now", t0}});
    // The single row belongs to a: b was marked failed but never refused, and the unknown uuid
    // must not leave a schedule without a sale.
    EXPECT_EQ(raw.query("SELECT count(*) FROM sale_retry"), "1");
    // This is exactly one hour after t0, the capped end of the wait, so a is due again. c is gone
    // because it was synced.
    EXPECT_EQ(batch(t0 + 3'600'000), "d,a,b");
    ok("init_db");
    EXPECT_EQ(batch(t0 + 3'600'000), "d,a,b");  // a second start keeps the schedule
    // now has no default: leaving it out is an error, not a fallback to the system clock.
    EXPECT_EQ(fails("get_upload_batch", {{"limit", 5}}),
              "invalid args `now` for command `get_upload_batch`: command get_upload_batch "
              "missing required key now");
}

TEST_F(sales_queue, a_synced_sale_keeps_no_retry_schedule) {
    for (const char* uuid : {"a", "b"}) {
        insert(uuid, 1);
    }
    const std::int64_t t0 = 1'800'000'000'000;
    for (const char* uuid : {"a", "b"}) {
        ok("mark_sale_refused", {{"saleUuid", uuid}, {"reason", "API error 422"}, {"now", t0}});
    }
    raw_db raw(db_file());
    EXPECT_EQ(raw.query("SELECT count(*) FROM sale_retry"), "2");
    // Syncing must delete the schedule row along with changing the status, or the retry table
    // would keep rows for sales that are no longer offered.
    ok("mark_sale_synced", {{"saleUuid", "a"}});
    EXPECT_EQ(raw.query("SELECT group_concat(sale_uuid) FROM sale_retry"), "b");
    EXPECT_EQ(queue(), "b:failed");
}

TEST_F(sales_queue, failure_reason_is_stored_in_full) {
    insert("a");
    std::string reason;
    // The text alternates a two-byte and a one-byte letter, giving 2000 characters in 3000 bytes.
    // SQLite's length counts characters, so a cut made by bytes would show up in the count or in
    // the comparison.
    for (int i = 0; i < 2000; ++i) {
        reason += i % 2 == 0 ? "ж" : "x";
    }
    ok("mark_sale_failed", {{"saleUuid", "a"}, {"reason", reason}});
    raw_db raw(db_file());
    EXPECT_EQ(raw.query("SELECT length(error_reason) FROM sales"), "2000");
    EXPECT_EQ(raw.query("SELECT error_reason FROM sales"), reason);
}

TEST_F(sales_queue, limit) {
    // 55 sales are more than the default limit of 50, which lets the cases tell the default from
    // no limit at all.
    for (int i = 0; i < 55; ++i) {
        insert("s" + std::to_string(100 + i), 0);
    }
    struct limit_case {
        // The arguments are kept as text because the spelling matters: 100.0 has to reach the
        // command as a floating point number, not as an integer.
        const char* args;
        std::size_t count;    // when accepted
        const char* message;  // when rejected
    };
    // A missing limit, a null one and null arguments all mean 50, while 0 means none and -1 means
    // no limit. The largest 64-bit signed integer passes and the next one is refused, as is 100.0
    // although it is a whole number.
    const limit_case cases[] = {
        {"{}", 50, ""},
        {R"({"limit":null})", 50, ""},
        {"null", 50, ""},
        {R"({"limit":0})", 0, ""},
        {R"({"limit":3})", 3, ""},
        {R"({"limit":-1})", 55, ""},
        {R"({"limit":9223372036854775807})", 55, ""},
        {R"({"limit":2.5})", 0,
         "invalid args `limit` for command `get_pending_sales`: invalid type: floating point "
         "`2.5`, expected i64"},
        {R"({"limit":100.0})", 0,
         "invalid args `limit` for command `get_pending_sales`: invalid type: floating point "
         "`100.0`, expected i64"},
        {R"({"limit":9223372036854775808})", 0,
         "invalid args `limit` for command `get_pending_sales`: invalid value: integer "
         "`9223372036854775808`, expected i64"},
        {R"({"limit":"5"})", 0,
         "invalid args `limit` for command `get_pending_sales`: invalid type: string \"5\", "
         "expected i64"},
    };
    for (const auto& c : cases) {
        const auto result = call("get_pending_sales", json::parse(c.args));
        // An empty message marks a case that must be accepted; count is only looked at then.
        if (*c.message == '\0') {
            ASSERT_TRUE(result.ok) << c.args << ": " << result.error();
            EXPECT_EQ(result.value.size(), c.count) << c.args;
            if (c.count > 0) {
                // The limit cuts from the end, so whatever its size the first sale returned is the
                // oldest insert.
                EXPECT_EQ(result.value[0]["saleUuid"], "s100") << c.args;
            }
        } else {
            EXPECT_EQ(result.error(), c.message) << c.args;
        }
    }
}

TEST_F(sales_queue, stored_values_of_the_wrong_kind_are_reported_by_column) {
    insert("a", 1);
    raw_db raw(db_file());
    raw.exec("UPDATE sale_lines SET qty = 'two';");
    EXPECT_EQ(fails("get_pending_sales"),
              "cannot read column `qty` (index 3) as real: the stored value is text");
}

// A writer holding the database on another connection: the command waits out the busy timeout,
// fails with SQLite's text, and stores nothing of the sale.
TEST_F(sales_queue, a_writer_on_another_connection_makes_the_insert_fail_whole) {
    insert("before", 1);
    raw_db writer(db_file());
    // BEGIN IMMEDIATE takes SQLite's write lock straight away, and the transaction stays open
    // until the ROLLBACK below, so the command cannot get the lock while it waits.
    writer.exec("BEGIN IMMEDIATE; INSERT INTO products VALUES ('x','s','n','c',1,NULL,'u');");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fails("insert_pending_sale", {{"sale", sale_json("blocked", 3)}}),
              "database is locked");
    // The lower bound separates a call that waited for the lock from one that gave up at once. The
    // steady clock keeps changes of the system time out of the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
    // This releases the lock and discards the planted product, which the later insert depends on.
    writer.exec("ROLLBACK;");
    raw_db raw(db_file());
    EXPECT_EQ(raw.query("SELECT count(*) FROM sales WHERE sale_uuid='blocked'"), "0");
    EXPECT_EQ(raw.query("SELECT count(*) FROM sale_lines WHERE sale_uuid='blocked'"), "0");
    EXPECT_EQ(queue(), "before:pending");
    insert("after", 1);  // the failed call left no transaction or lock behind
    EXPECT_EQ(queue(), "before:pending,after:pending");
}

// ---- queue summary ---------------------------------------------------------------------------

TEST_F(sales_queue, summary_counts_what_waits_and_finds_the_earliest_time) {
    // An empty queue gives zeros for the counts but null for the time, because there is no
    // earliest sale to name.
    const json empty = {{"waiting", 0}, {"failed", 0}, {"oldestTimestamp", nullptr}};
    EXPECT_EQ(ok("get_queue_summary"), empty);

    // The earliest time, not the first insert: a sale may be queued with an older clock.
    ok("insert_pending_sale", {{"sale", sale_json("a", 1, "2026-03-02T08:00:00.000Z")}});
    ok("insert_pending_sale", {{"sale", sale_json("b", 1, "2026-03-01T09:30:00.000Z")}});
    ok("insert_pending_sale", {{"sale", sale_json("c", 1, "2026-03-03T07:00:00.000Z")}});
    struct step {
        const char* what;
        const char* command;
        json args;
        json expected;
    };
    // The steps build on each other, so their order matters. waiting includes the failed sales:
    // after c fails there are still 3 waiting, 1 of them failed. Once b is synced, the earliest
    // time moves on to that of a.
    const step steps[] = {
        {"three pending",
         nullptr,
         nullptr,
         {{"waiting", 3}, {"failed", 0}, {"oldestTimestamp", "2026-03-01T09:30:00.000Z"}}},
        {"one failed still waits",
         "mark_sale_failed",
         {{"saleUuid", "c"}, {"reason", "HTTP 500"}},
         {{"waiting", 3}, {"failed", 1}, {"oldestTimestamp", "2026-03-01T09:30:00.000Z"}}},
        {"the oldest synced",
         "mark_sale_synced",
         {{"saleUuid", "b"}},
         {{"waiting", 2}, {"failed", 1}, {"oldestTimestamp", "2026-03-02T08:00:00.000Z"}}},
        {"the failed one synced",
         "mark_sale_synced",
         {{"saleUuid", "c"}},
         {{"waiting", 1}, {"failed", 0}, {"oldestTimestamp", "2026-03-02T08:00:00.000Z"}}},
        {"all synced", "mark_sale_synced", {{"saleUuid", "a"}}, empty},
    };
    for (const auto& s : steps) {
        // The first step has no command and only checks the state left by the three inserts.
        if (s.command != nullptr) {
            ok(s.command, s.args);
        }
        EXPECT_EQ(ok("get_queue_summary"), s.expected) << s.what;
    }
}

TEST_F(sales_queue, summary_reads_only_the_index) {
    raw_db raw(db_file());
    // The comparison status = 'failed' yields 0 or 1, so its sum counts the failed sales, and
    // COALESCE covers the NULL that SUM gives for no rows. The plan is taken from the query as
    // written here, so a change to the summary's own query has to be repeated in this text.
    const std::string plan = raw.query(
        "EXPLAIN QUERY PLAN SELECT COUNT(*), COALESCE(SUM(status = 'failed'), 0), MIN(timestamp) "
        "FROM sales INDEXED BY sales_waiting WHERE status IN ('pending','failed')");
    // A covering index holds every column the query needs, so SQLite answers without reading the
    // table rows.
    EXPECT_NE(plan.find("USING COVERING INDEX sales_waiting"), std::string::npos) << plan;
}

TEST_F(sales_queue, a_database_of_an_earlier_build_gains_the_index) {
    insert("kept");
    {
        // The inner scope closes this connection before init runs again on the same file.
        raw_db raw(db_file());
        raw.exec("DROP INDEX sales_waiting;");
    }
    init();
    EXPECT_EQ(ok("get_queue_summary")["waiting"], 1);
    raw_db raw(db_file());
    // sqlite_master keeps the definition as text, so the check pins the columns, their order and
    // the condition. Any edit to the index definition, even in spacing, has to be made here too.
    EXPECT_EQ(raw.query("SELECT sql FROM sqlite_master WHERE name='sales_waiting'"),
              "CREATE INDEX sales_waiting ON sales (id, status, timestamp) WHERE status IN "
              "('pending','failed')");
}

TEST_F(product_cache, readers_see_the_old_catalogue_while_a_replacement_is_uncommitted) {
    ok("cache_products", {{"products", {product_json("1", "old")}}});
    raw_db writer(db_file());
    writer.exec(
        "BEGIN; DELETE FROM products; INSERT INTO products VALUES "
        "('2','s','new','c',1,NULL,'u');");
    // The command reads over its own connection, so it gets the last committed list and is not
    // held up by the open transaction. Showing an empty or half-filled catalogue here would be an
    // error.
    EXPECT_EQ(ok("get_products")[0]["name"], "old");
    writer.exec("COMMIT;");
    EXPECT_EQ(ok("get_products")[0]["name"], "new");
}

}  // namespace
}  // namespace kassa

namespace kassa {
namespace {

// A store of its own holding one product, for comparing two ways of running the same call.
struct seeded_store {
    testing::temp_dir tmp;
    fixed_app_handle app{tmp.path() / "kg.zelvora.pos"};
    db_state db;

    // An uninitialised store skips both commands, so comparisons also cover calls made before
    // init_db. The seeded product 'old' makes it visible whether a refused replacement left the
    // catalogue alone.
    explicit seeded_store(bool initialised) {
        if (initialised) {
            dispatch_command("init_db", json::object(), app, db);
            dispatch_command("cache_products",
                             json{{"products", {testing::product_json("old", "Старый")}}}, app, db);
        }
    }
    std::string rows() {
        // Without a path there is no database to open, and a fixed text still lets two such stores
        // compare as equal.
        if (!db.path()) {
            return "no file";
        }
        testing::raw_db raw(*db.path());
        // hex shows the exact bytes of the name where printed text could hide a difference, and
        // quote tells a NULL photo_url from an empty one.
        return raw.query(
            "SELECT id, sku, name, hex(name), category, typeof(price), quote(price), "
            "quote(photo_url), updated_at FROM products ORDER BY id");
    }
};

// cache_products from its argument text and from the parsed arguments must answer alike and
// store alike, for good input and for every way of being wrong.
TEST(product_cache_from_text, answers_and_stores_as_the_parsed_arguments_do) {
    const std::string good = R"({"id":"1","sku":"s","name":"n","category":"c","price":1,)"
                             R"("photoUrl":null,"updatedAt":"u"})";
    const std::string good2 = R"({"id":"2","sku":"s2","name":"m","category":"c","price":2.5,)"
                              R"("photoUrl":"https://cdn.example/2.png","updatedAt":"u"})";
    const auto with = [](const std::string& field) {
        return R"({"id":"9","sku":"s","name":"n","category":"c","price":1,"updatedAt":"u",)" +
               field + "}";
    };
    // The table holds no expected results, since the parsed route supplies them. Where a text has
    // two faults, both routes must report the same one: with a bad product followed by "x":} the
    // whole text fails to parse, so the syntax error wins over the product error.
    const std::string cases[] = {
        // accepted
        R"({"products":[]})",
        R"({"products":[)" + good + "," + good2 + "]}",
        R"({"before":{"products":[5]},"products":[)" + good + R"(],"after":[1,{"a":null}]})",
        with(R"("stock":{"a":[1,{"b":"}"}]},"tags":["x"])"),
        R"({"products":[["3","s","n","c",2.5,"p","u"],["4","s","n","c",-0,null,"u"]]})",
        with(R"("name":5,"name":"the last one wins")"),
        with(R"("photoUrl":"a\"b\\c\u0041\u00e9\ud83d\ude00\n\t")"),
        with(R"("price":-0)"),
        with(R"("price":18446744073709551616)"),
        with(R"("price":-9223372036854775809)"),
        with(R"("price":1e2)"),
        with(R"("price":12345678901234567890)"),
        with(R"("price":4.9e-324)"),
        with(R"("price":1.5e-400)"),
        R"({"products":[5],"products":[)" + good + "]}",
        "\xEF\xBB\xBF"
        R"({"products":[)" +
            good + "]}",
        R"({"products":[)" + good + R"(],"deep":)" + std::string(600, '[') + std::string(600, ']') +
            "}",
        // refused
        with(R"("name":"ok","name":5)"),
        R"({"products":[)" + good + R"(],"products":"x"})",
        R"({"products":[{"id":"1"}]})",
        R"({"products":[{"sku":"s","id":"1","price":"x"}]})",
        with(R"("price":"1")"),
        with(R"("price":true)"),
        with(R"("category":[])"),
        with(R"("id":{})"),
        with(R"("photoUrl":5)"),
        with(R"("updatedAt":null)"),
        with(R"("name":"a\u0000b")"),
        with(R"("price":1e400)"),
        R"({"products":[["3","s",5]]})",
        R"({"products":[["3","s","n"]]})",
        R"({"products":[["3","s","n","c",1,null,"u",8]]})",
        R"({"products":[5]})",
        R"({"products":["x"]})",
        R"({"products":[null]})",
        R"({"products":[[]]})",
        R"({"products":[)" + good + "," + good + "]}",
        R"({"products":[)" + good + "," + good + R"(,{"id":1}]})",
        R"({"products":[{"id":1}],"x":})",
        R"({"products":[{"id":1}]} x)",
        R"({"products":[)" + good + "]",
        R"({"products":"x"})",
        R"({"products":null})",
        R"({"products":{}})",
        R"({"products":5})",
        R"({"Products":[]})",
        "[]",
        "null",
        "\"s\"",
        "{\"products\":[" + with("\"name\":\"\xc3(\"") + "]}",
    };
    for (const bool initialised : {true, false}) {
        for (const auto& text : cases) {
            // The trace shows only the first 120 bytes, because the deeply nested case alone has
            // 1200 brackets.
            SCOPED_TRACE((initialised ? "" : "not initialised: ") + text.substr(0, 120));
            // Both stores are new for every text, so an earlier case cannot influence the rows
            // compared at the end.
            seeded_store from_text(initialised);
            seeded_store from_tree(initialised);
            const auto got =
                dispatch_command("cache_products", json_text{text}, from_text.app, from_text.db);
            std::optional<outcome> want;
            try {
                // json::parse throws before any command runs, so broken text has to be turned into
                // a failed outcome here. The parser's message can quote invalid bytes from the
                // input, hence the conversion to valid UTF-8.
                want = dispatch_command("cache_products", json::parse(text), from_tree.app,
                                        from_tree.db);
            } catch (const json::exception& e) {
                want = outcome::failure(utf8::make_valid(e.what()));  // as the dispatcher does
            }
            ASSERT_TRUE(got && want);
            EXPECT_EQ(got->ok, want->ok);
            EXPECT_EQ(got->error(), want->error());
            // Rows are compared for refused texts as well, so a route that reports the right error
            // but has already changed the table is caught.
            EXPECT_EQ(from_text.rows(), from_tree.rows());
        }
    }
}

}  // namespace
}  // namespace kassa

namespace kassa {
namespace {

// get_products writes its text itself: byte for byte what the JSON writer made of the same rows.
TEST_F(product_cache, written_text_is_what_the_json_writer_writes) {
    raw_db raw(db_file());
    // SQL can plant what is awkward to send as arguments: control characters that JSON must
    // escape, a quote and a backslash, an empty photo_url, very large and very small prices, and
    // 1e308 * 10, which overflows to infinity.
    raw.exec(
        "INSERT INTO products VALUES ('1', 'q\"b\\s/', 'a' || char(1) || char(8) || char(9) || "
        "char(10) || char(12) || char(13) || char(31) || char(127) || 'Ж😀', 'c', 120, NULL, "
        "'u');"
        "INSERT INTO products VALUES ('2', 's', 'b', 'c', 0.1, 'https://x/2.png', 'u');"
        "INSERT INTO products VALUES ('3', 's', 'c', 'c', 1e21, '', 'u');"
        "INSERT INTO products VALUES ('4', 's', 'd', 'c', -0.0, NULL, 'u');"
        "INSERT INTO products VALUES ('5', 's', 'e', 'c', 4.9e-324, NULL, 'u');"
        "INSERT INTO products VALUES ('6', 's', 'e', 'c', 1e308 * 10, NULL, 'u');");
    const auto result = call("get_products");
    ASSERT_TRUE(result.ok) << result.error();
    json expected = json::array();
    // The expected text starts from the same stored rows, but goes through to_json and dump, so a
    // mismatch points to the writing and not to the reading.
    for (const auto& p : get_products(db)) {
        expected.push_back(to_json(p));
    }
    // value_text is compared and not the parsed value, because different escapes or number
    // spellings can parse to equal values.
    EXPECT_EQ(result.value_text, expected.dump());
}

}  // namespace
}  // namespace kassa
