// Routing of invocations through the bridge: host commands, the access check, facilities, and
// containment of failures. Uses the real dispatcher and access policy with a scripted facility.
#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "core/app_handle.hpp"
#include "core/url_scope.hpp"
#include "db/db_state.hpp"
#include "policy/access_policy.hpp"
#include "temp_dir.hpp"

namespace kassa {
namespace {

using testing::temp_dir;

constexpr const char* own_origin = "zelvora://localhost";

// A facility whose behaviour each test scripts. It records what reached it and keeps the reply
// so that a test can answer later, as real facilities do from the UI thread.
class scripted_facility final : public facility {
  public:
    explicit scripted_facility(std::string name) : name_(std::move(name)) {}

    [[nodiscard]] std::string_view name() const noexcept override { return name_; }

    // Records the call and stores the reply before the script runs, so a script may answer at once
    // through the reference it gets and a test may answer later through pending. With no script
    // set it returns false, and the bridge then answers "not found" itself.
    bool invoke(std::string_view operation, const json& args, const call_context& ctx,
                reply_fn reply) override {
        // The record owns its text, because the operation view need not outlive the call and tests
        // look at it afterwards.
        calls.push_back({std::string(operation), args, ctx});
        pending = std::move(reply);
        return on_invoke ? on_invoke(operation, pending) : false;
    }

    struct call {
        std::string operation;
        json args;
        call_context ctx;
    };
    std::vector<call> calls;
    // Holds the reply of the latest call alone; a further invoke overwrites it.
    reply_fn pending;
    // Returns whether the operation is known. Returning true without using the reply means that
    // the answer comes later.
    std::function<bool(std::string_view, reply_fn&)> on_invoke;

  private:
    std::string name_;
};

// The bridges made here point into the fixture's members, so they must not outlive the test. Two
// bridges of one test share the same database state and call records.
class bridge_test : public ::testing::Test {
  protected:
    bridge_test()
        : handle_(dir_.path() / "kg.zelvora.pos"),
          policy_(url_scope::from_api_base("https://api.example.kg/api/pos")) {}

    // With no argument, host commands go to the real dispatcher; a test that needs a failing
    // command passes its own function instead.
    bridge make_bridge(command_fn commands = {}) {
        if (!commands) {
            commands = [this](std::string_view name, const json& args) {
                return dispatch_command(name, args, handle_, db_);
            };
        }
        return bridge(
            {&store_, &http_},
            [this](std::string_view op, std::string_view label, std::string_view origin) {
                return policy_.check(op, label, origin);
            },
            std::move(commands));
    }

    // Invokes and collects every reply (there must be exactly one).
    std::vector<outcome> call(const bridge& b, std::string_view name, const json& args = {},
                              call_context ctx = {"main", own_origin, nullptr}) {
        // The reply writes into this local vector by reference, so the helper suits operations
        // that answer before handle returns. A later answer needs a vector in the test itself and
        // a direct call of handle.
        std::vector<outcome> replies;
        // The default argument makes a null value, which becomes an empty object here, just as
        // parse_invocation does for a message without args.
        b.handle(name, args.is_null() ? json::object() : args, ctx,
                 [&replies](outcome o) { replies.push_back(std::move(o)); });
        return replies;
    }

    // Members are initialised in the order they are declared and handle_ takes its path from dir_,
    // so dir_ has to come first. Destruction runs the other way, so db_ goes before the directory
    // does.
    temp_dir dir_;
    fixed_app_handle handle_;
    db_state db_;
    access_policy policy_;
    scripted_facility store_{"store"};
    scripted_facility http_{"http"};
};

// No reply, two replies or a success all give the marker text, so a comparison fails readably
// instead of reading the first element of an empty vector.
std::string only_error(const std::vector<outcome>& replies) {
    if (replies.size() != 1 || replies[0].ok) {
        return "<not exactly one failure>";
    }
    return replies[0].error();
}

// A name without a bar is a host command, and an unknown one is "not found". A name with a bar has
// to pass the policy first, or it is "not allowed by ACL"; protect|seal passes but has no
// facility, so it ends as "not found" too.
TEST_F(bridge_test, names_that_reach_nothing_are_refused_with_their_own_text) {
    struct row {
        std::string name;
        call_context ctx;
        std::string expected;
    };
    // Names are matched and quoted as they come, without trimming or a change of case: the empty
    // name leaves two spaces in its text. The window label counts as well as the origin, as the
    // row for "other" shows.
    const std::vector<row> rows = {
        {"Init_db", {"main", own_origin}, "Command Init_db not found"},
        {"", {"main", own_origin}, "Command  not found"},
        {"init_db ", {"main", own_origin}, "Command init_db  not found"},
        // Granted by the policy, but no facility of that name is installed.
        {"protect|seal", {"main", own_origin}, "Command protect|seal not found"},
        // No facility of the program serves it, so it is not granted.
        {"event|listen", {"main", own_origin}, "Command event|listen not allowed by ACL"},
        {"window|set_title", {"main", own_origin}, "Command window|set_title not allowed by ACL"},
        {"store|get", {"main", "https://evil.example"}, "Command store|get not allowed by ACL"},
        {"store|get", {"main", "zelvora://localhost.evil"}, "Command store|get not allowed by ACL"},
        {"store|get", {"other", own_origin}, "Command store|get not allowed by ACL"},
        {"|", {"main", own_origin}, "Command | not allowed by ACL"},
        {"store|", {"main", own_origin}, "Command store| not allowed by ACL"},
    };
    const bridge b = make_bridge();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name + " from " + r.ctx.origin);
        EXPECT_EQ(only_error(call(b, r.name, {}, r.ctx)), r.expected);
    }
    EXPECT_TRUE(store_.calls.empty()) << "a refused call reached the facility";
}

// The steps build on each other through db_: get_products reaches the dispatcher and fails because
// init_db has not run, then answers an empty list once it has.
TEST_F(bridge_test, host_commands_pass_through_to_the_dispatcher_without_a_grant) {
    const bridge b = make_bridge();
    EXPECT_EQ(only_error(call(b, "get_products")), "db not initialized");

    auto replies = call(b, "init_db", {{"unrelated", 1}});
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_TRUE(replies[0].ok) << replies[0].error();
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "kg.zelvora.pos" / "pos.sqlite"));

    replies = call(b, "get_products");
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].json_value(), json::array());

    // A page of another origin is refused by the window backend before the bridge; the bridge
    // itself leaves host commands outside the policy.
    EXPECT_EQ(only_error(call(b, "mark_sale_failed", {{"saleUuid", "u"}})),
              "invalid args `reason` for command `mark_sale_failed`: command mark_sale_failed "
              "missing required key reason");
}

TEST_F(bridge_test, a_granted_operation_reaches_its_facility_which_answers_later) {
    store_.on_invoke = [](std::string_view, reply_fn&) { return true; };
    const bridge b = make_bridge();
    std::vector<outcome> replies;
    // handle is called directly because replies has to live until the late answer below.
    b.handle("store|get", {{"rid", 1}, {"key", "k"}}, {"main", own_origin, nullptr},
             [&replies](outcome o) { replies.push_back(std::move(o)); });

    ASSERT_EQ(store_.calls.size(), 1U);
    // The part before the bar picked the facility; the part after it is what the facility gets.
    EXPECT_EQ(store_.calls[0].operation, "get");
    EXPECT_EQ(store_.calls[0].args, (json{{"rid", 1}, {"key", "k"}}));
    EXPECT_EQ(store_.calls[0].ctx.window_label, "main");
    EXPECT_EQ(store_.calls[0].ctx.origin, own_origin);
    EXPECT_TRUE(replies.empty()) << "the bridge answered for the facility";

    store_.pending(outcome::success(json::array({"v", true})));
    store_.pending(outcome::failure("a second answer"));  // ignored: one settlement per call
    // The collector would have stored both answers, so it is the reply handed out by the bridge
    // that drops the second.
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].value, json::array({"v", true}));
}

TEST_F(bridge_test, fetch_receives_the_url_scope_of_its_grant) {
    // Answers at once without looking at the URL, so the test is about the context alone.
    http_.on_invoke = [](std::string_view, reply_fn& reply) {
        reply(outcome::success(1));
        return true;
    };
    const bridge b = make_bridge();
    ASSERT_TRUE(call(b, "http|fetch", {{"url", "https://api.example.kg/x"}})[0].ok);
    ASSERT_TRUE(call(b, "http|fetch_send", {{"rid", 1}})[0].ok);
    ASSERT_EQ(http_.calls.size(), 2U);
    ASSERT_NE(http_.calls[0].ctx.scope, nullptr);
    EXPECT_TRUE(http_.calls[0].ctx.scope->allows("https://api.example.kg/api/pos/products"));
    EXPECT_FALSE(http_.calls[0].ctx.scope->allows("https://evil.example/"));
    // The caller cannot smuggle a scope in: only the policy's decision sets it.
    url_scope anything = url_scope::from_api_base("https://evil.example/api/pos");
    // The context passed in already points at a scope, yet the facility sees null: the bridge
    // overwrites the field even when the grant carries no scope.
    call(b, "http|fetch_send", {{"rid", 1}}, {"main", own_origin, &anything});
    EXPECT_EQ(http_.calls.back().ctx.scope, nullptr);
}

// A false return becomes one failure that quotes the full name, not the bare operation the
// facility saw.
TEST_F(bridge_test, an_operation_the_facility_does_not_know_is_not_found) {
    store_.on_invoke = [](std::string_view, reply_fn&) { return false; };
    const bridge b = make_bridge();
    EXPECT_EQ(only_error(call(b, "store|reset", {{"rid", 1}})), "Command store|reset not found");
}

// The same two throwers run in both places, a host command and a facility, and must give the same
// text. A std::exception gives its what() text; a thrown int has none, so a fixed text is used.
TEST_F(bridge_test, exceptions_become_one_failure_and_never_leave_the_bridge) {
    struct row {
        std::string label;
        std::function<void()> thrower;
        std::string expected;
    };
    const std::vector<row> rows = {
        {"std exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"other type", [] { throw 42; }, "unknown error"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        const bridge commands =
            make_bridge([&r](std::string_view, const json&) -> std::optional<outcome> {
                r.thrower();
                return {};
            });
        EXPECT_EQ(only_error(call(commands, "init_db")), r.expected);

        // The facility throws before it uses its reply, so the bridge has to answer in its place.
        store_.on_invoke = [&r](std::string_view, reply_fn&) -> bool {
            r.thrower();
            return true;
        };
        const bridge facilities = make_bridge();
        EXPECT_EQ(only_error(call(facilities, "store|get")), r.expected);
    }
    // A facility that answered before throwing is not answered twice.
    store_.on_invoke = [](std::string_view, reply_fn& reply) -> bool {
        // The call is settled before the exception arrives, so the failure made from "late" has to
        // be dropped.
        reply(outcome::success("first"));
        throw std::runtime_error("late");
    };
    const auto replies = call(make_bridge(), "store|get");
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].value, "first");
}

// Success and failure share one envelope, in which value holds the result or the error text. Keys
// keep the order in which they were added, so b stays ahead of a.
TEST(serialize_outcome, writes_the_reply_envelope_and_survives_invalid_text) {
    EXPECT_EQ(serialize_outcome(outcome::success(json{{"b", 1}, {"a", nullptr}})),
              R"({"ok":true,"value":{"b":1,"a":null}})");
    EXPECT_EQ(serialize_outcome(outcome::failure("Command x not found")),
              R"({"ok":false,"value":"Command x not found"})");
    // SQLite or the file system may hand back bytes that are not UTF-8.
    const std::string reply = serialize_outcome(outcome::failure("bad \xff\xfe byte"));
    // json::parse throws on invalid UTF-8, so passing this line already shows that the reply is
    // valid text.
    const json parsed = json::parse(reply);
    EXPECT_FALSE(parsed["ok"].get<bool>());
    // Each bad byte becomes one U+FFFD, which is EF BF BD in UTF-8, so ff fe gives two of them.
    EXPECT_EQ(parsed["value"].get<std::string>(), "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
}

TEST(serialize_outcome, a_taken_outcome_gives_the_same_text) {
    const std::vector<outcome> cases = {
        outcome::success_text(R"([{"id":"p-1","name":"Хлеб"}])"),
        outcome::success(json{{"b", 1}}),
        outcome::success(),
        outcome::failure("db not initialized"),
        outcome::failure("bad \xff byte"),
    };
    for (const outcome& c : cases) {
        // A copy is given away, since the original is serialized as well for the comparison.
        outcome taken = c;
        EXPECT_EQ(serialize_outcome(std::move(taken)), serialize_outcome(c)) << c.value_dump();
    }
}

TEST(serialize_outcome, a_written_value_with_room_is_not_copied) {
    std::string text = R"([{"id":"p-1"}])";
    // The envelope adds 20 characters to the 14 of the value, 34 in all, which fits the reserved
    // room without a new allocation.
    text.reserve(4096);
    const char* const buffer = text.data();
    const std::string reply = serialize_outcome(outcome::success_text(std::move(text)));
    EXPECT_EQ(reply, R"({"ok":true,"value":[{"id":"p-1"}]})");
    // An equal address shows that the envelope was built around the value in the buffer it came
    // in.
    EXPECT_EQ(reply.data(), buffer);
}

TEST(parse_invocation, reads_name_and_args_and_refuses_everything_else) {
    auto ok = parse_invocation(R"({"id":3,"name":"get_pending_sales","args":{"limit":null}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->name, "get_pending_sales");
    EXPECT_EQ(ok->args, (json{{"limit", nullptr}}));

    for (const char* missing_args :
         {R"({"name":"init_db"})", R"({"name":"init_db","args":null})"}) {
        auto parsed = parse_invocation(missing_args);
        ASSERT_TRUE(parsed) << missing_args;
        EXPECT_EQ(parsed->args, json::object()) << missing_args;
    }
    // Refused are text that does not parse, JSON that is not an object, and a name that is absent
    // or not a string.
    for (const char* bad : {"", "null", "[]", R"("init_db")", R"({"name":1})", R"({"args":{}})",
                            R"({"name":"init_db")"}) {
        EXPECT_FALSE(parse_invocation(bad)) << bad;
    }
}

}  // namespace
}  // namespace kassa

namespace kassa {
namespace {

// With a command that reads its arguments from text, the same messages are taken and refused,
// the kept text is exactly the arguments' text, and everything else is parsed as before.
TEST(parse_invocation, keeps_the_argument_text_of_a_command_that_reads_it) {
    const reads_text_fn reads = [](std::string_view name) { return name == "cache_products"; };
    struct message_case {
        std::string text;
        std::optional<std::string> kept;  // nullopt: parsed
    };
    // A brace inside a string does not end the arguments, args may come before the name, and the
    // last of repeated keys wins, so {"x":1} is dropped. Arguments that are not an object, a
    // leading byte order mark and 1e-400, too small for a double, go through the ordinary parse
    // instead.
    const message_case cases[] = {
        {R"({"id":1,"name":"cache_products","args":{"products":[{"a":"}"}]}})",
         R"({"products":[{"a":"}"}]})"},
        {R"({"args": {"products":[]} ,"name":"cache_products"})", R"({"products":[]})"},
        {R"({"name":"cache_products","args":{"x":1},"args":{"products":[]}})",
         R"({"products":[]})"},
        {R"({"name":"x","args":{},"name":"cache_products"})", "{}"},
        {R"({"name":"cache_products","args":null})", std::nullopt},
        {R"({"name":"cache_products"})", std::nullopt},
        {R"({"name":"cache_products","args":[1]})", std::nullopt},
        {R"({"name":"get_products","args":{"a":1}})", std::nullopt},
        {"\xEF\xBB\xBF"
         R"({"name":"cache_products","args":{}})",
         std::nullopt},
        {R"({"name":"cache_products","args":{"products":[1e-400]}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The form without the predicate is the yardstick: both must accept the message and agree
        // on name and arguments.
        const auto parsed = parse_invocation(c.text);
        const auto kept = parse_invocation(c.text, reads);
        ASSERT_TRUE(parsed && kept);
        EXPECT_EQ(kept->name, parsed->name);
        EXPECT_EQ(kept->args_text, c.kept);
        if (kept->args_text) {
            EXPECT_EQ(json::parse(*kept->args_text), parsed->args);
        } else {
            EXPECT_EQ(kept->args, parsed->args);
        }
    }
    // Keeping the text must not loosen the checks: trailing characters, an unclosed array, a later
    // name that is a number and a bad byte inside the arguments are still refused.
    for (const char* bad :
         {"", "null", R"({"name":"cache_products","args":{"products":[}})",
          R"({"name":"cache_products","args":{}} x)", R"({"name":1,"args":{}})",
          R"({"name":"cache_products","name":2,"args":{}})", R"({"args":{"products":[]}})",
          "{\"name\":\"cache_products\",\"args\":{\"products\":\"\xff\"}}"}) {
        EXPECT_FALSE(parse_invocation(bad, reads)) << bad;
    }
}

TEST(bridge_text, runs_the_text_command_and_answers_once) {
    std::vector<std::string> seen;
    // This bridge has no facilities, policy or parsed commands, so the answers below can come just
    // from the text command or from the bridge itself. An empty optional means that the name is
    // unknown.
    const bridge b({}, {}, {}, [&seen](std::string_view name, std::string_view text) {
        seen.push_back(std::string(name) + " " + std::string(text));
        return name == "cache_products" ? std::optional<outcome>(outcome::success_text("[1]"))
                                        : std::nullopt;
    });
    std::vector<std::string> replies;
    const auto collect = [&replies](const outcome& r) { replies.push_back(serialize_outcome(r)); };
    b.handle_text("cache_products", R"({"products":[]})", collect);
    b.handle_text("nothing", "{}", collect);
    // A name with a bar is answered "not found" without reaching the text command, which is why
    // seen holds two entries for three calls.
    b.handle_text("store|load", "{}", collect);
    EXPECT_EQ(seen, (std::vector<std::string>{R"(cache_products {"products":[]})", "nothing {}"}));
    EXPECT_EQ(replies,
              (std::vector<std::string>{R"({"ok":true,"value":[1]})",
                                        R"({"ok":false,"value":"Command nothing not found"})",
                                        R"({"ok":false,"value":"Command store|load not found"})"}));
}

}  // namespace
}  // namespace kassa
