#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db_support.hpp"

namespace kassa {
namespace {

using testing::raw_db;
using testing::store_fixture;

json product(const std::string& id, double price, const std::string& name = "Чай") {
    return {{"id", id},
            {"sku", "S-" + id},
            {"name", name},
            {"category", "Напитки"},
            {"price", price},
            {"photoUrl", nullptr},
            {"updatedAt", "2026-12-01"}};
}

class fetched_catalogue : public store_fixture {
  protected:
    command_memory memory;

    void SetUp() override { init(); }

    // The answer of take_catalogue_body for `body`, kept as the HTTP facility keeps it.
    outcome take_text(std::string body, const json& since) {
        const std::uint64_t id = memory.bodies.keep(std::move(body));
        return *dispatch_command("take_catalogue_body", json{{"body", id}, {"since", since}}, app,
                                 db, &memory);
    }
    json take(const json& list, const json& since = nullptr) {
        const outcome result = take_text(list.dump(), since);
        EXPECT_TRUE(result.ok) << result.value_dump();
        return result.json_value();
    }
    // The products of a list, by id.
    static std::map<std::string, json> by_id(const json& list) {
        std::map<std::string, json> out;
        for (const json& p : list) {
            out[p["id"].get<std::string>()] = p;
        }
        return out;
    }
    // The cached products, by id.
    std::map<std::string, json> cached() { return by_id(ok("get_products")); }
    // How many times the database has been written by others than `raw` since it was opened.
    static std::string data_version(raw_db& raw) { return raw.query("PRAGMA data_version"); }
};

TEST_F(fetched_catalogue, hands_the_page_what_changed_since_the_list_it_shows) {
    const json a = product("a", 10);
    const json b = product("b", 20);
    const json c = product("c", 30);
    const json first = take(json::array({a, b, c}));
    EXPECT_EQ(first, (json{{"version", first["version"]},
                           {"cached", true},
                           {"products", json::array({a, b, c})}}));
    EXPECT_EQ(cached(), by_id(json::array({a, b, c})));
    const json v1 = first["version"];

    struct step {
        const char* what;
        json list;
        json expected;  // without version and cached
    };
    const json b2 = product("b", 25, "Чай «Алтын»");
    const json d = product("d", 40);
    const std::vector<step> steps{
        {"the same list", json::array({a, b, c}), {{"same", true}}},
        {"a price and a name changed", json::array({a, b2, c}), {{"changed", json::array({b2})}}},
        {"one added, one gone, the order changed",
         json::array({c, d, b2}),
         {{"changed", json::array({d})}, {"order", json::array({"c", "d", "b"})}}},
    };
    json since = v1;
    for (const step& s : steps) {
        json got = take(s.list, since);
        EXPECT_EQ(got["cached"], true) << s.what;
        EXPECT_EQ(got.contains("same"), got["version"] == since) << s.what;
        since = got["version"];
        got.erase("version");
        got.erase("cached");
        EXPECT_EQ(got, s.expected) << s.what;
        EXPECT_EQ(cached(), by_id(s.list)) << s.what;
    }
}

TEST_F(fetched_catalogue, gives_the_whole_list_against_any_other_list) {
    const json list = json::array({product("a", 10), product("b", 20)});
    const json first = take(list);
    const std::uint64_t v1 = first["version"];
    for (const json& since : {json(nullptr), json(v1 + 100), json(0)}) {
        EXPECT_EQ(take(list, since).value("products", json()), list) << since;
    }
    // An id given twice cannot be matched: the whole list, even against the list shown.
    const json twice = json::array({product("a", 10), product("a", 11)});
    const json now = take(list);
    EXPECT_EQ(take(twice, now["version"]).value("products", json()), twice);
    // The page caching a catalogue itself: what the host handed out no longer counts.
    const json shown = take(list);
    EXPECT_TRUE(dispatch_command("cache_products", json{{"products", list}}, app, db, &memory)->ok);
    EXPECT_EQ(take(list, shown["version"]).value("products", json()), list);
}

TEST_F(fetched_catalogue, hands_back_as_text_what_is_not_a_plain_list_of_good_products) {
    const std::string good = R"({"id":"a","sku":"s","name":"n","category":"c","price":1,)"
                             R"("updatedAt":"u"})";
    struct text_case {
        const char* what;
        std::string body;
        std::string text;  // as handed back
    };
    const std::vector<text_case> cases{
        {"a product without a price", "[" + good + R"(,{"id":"b"}])", ""},
        {"a product given as an array", "[" + good + R"(,["b","s","n","c",1,null,"u"]])", ""},
        {"a lone half of a character", R"([{"id":"\ud800"}])", ""},
        {"a byte-order mark", "\xEF\xBB\xBF[" + good + "]", ""},
        {"not JSON", "<html>", ""},
        {"not a list", R"({"products":[]})", ""},
        {"a price too large",
         R"([{"id":"a","sku":"s","name":"n","category":"c","price":1e999,)"
         R"("updatedAt":"u"}])",
         ""},
        {"bytes that are not UTF-8", "[\"\xC3(\"]", "[\"\xEF\xBF\xBD(\"]"},
    };
    for (const text_case& c : cases) {
        const json shown = take(json::array({json::parse(good)}));
        const outcome got = take_text(c.body, shown["version"]);
        ASSERT_TRUE(got.ok) << c.what;
        EXPECT_EQ(got.json_value(), (json{{"text", c.text.empty() ? c.body : c.text}})) << c.what;
        // The page shows and caches what it reads: the next list goes whole.
        EXPECT_TRUE(take(json::array({json::parse(good)}), shown["version"]).contains("products"))
            << c.what;
    }
}

TEST_F(fetched_catalogue, writes_the_cache_only_when_its_products_differ) {
    const json a = product("a", 10);
    const json b = product("b", 20);
    take(json::array({a, b}));
    raw_db raw(db_file());
    const std::string before = data_version(raw);
    take(json::array({b, a}));  // the same products, in another order
    EXPECT_EQ(data_version(raw), before);

    // After a restart, the cache itself is compared.
    command_memory fresh;
    std::swap(memory, fresh);
    take(json::array({a, b}));
    EXPECT_EQ(data_version(raw), before);

    take(json::array({a, product("b", 21)}));
    EXPECT_NE(data_version(raw), before);
    EXPECT_EQ(cached()["b"]["price"], 21);
}

TEST_F(fetched_catalogue, a_cache_that_cannot_be_written_still_gives_the_list_and_says_why) {
    const json list = json::array({product("a", 10)});
    raw_db(db_file()).exec("DROP TABLE products");
    const json got = take(list);
    EXPECT_EQ(got["cached"], false);
    EXPECT_EQ(got.value("products", json()), list);
    EXPECT_NE(got.value("cacheError", json("")).get<std::string>().find("products"),
              std::string::npos)
        << got.dump();
}

TEST_F(fetched_catalogue, a_body_not_kept_fails_with_a_clear_text) {
    const std::uint64_t id = memory.bodies.keep("[]");
    const json args{{"body", id}, {"since", nullptr}};
    EXPECT_TRUE(dispatch_command("take_catalogue_body", args, app, db, &memory)->ok);
    EXPECT_EQ(dispatch_command("take_catalogue_body", args, app, db, &memory)->error(),
              "the answer's body is no longer kept");
    EXPECT_EQ(dispatch_command("take_catalogue_body", args, app, db)->error(),
              "no kept bodies here");
    EXPECT_EQ(
        dispatch_command("take_catalogue_body", json{{"body", -1}}, app, db, &memory)->error(),
        "invalid args `body` for command `take_catalogue_body`: invalid value: integer `-1`, "
        "expected u64");
}

}  // namespace
}  // namespace kassa
