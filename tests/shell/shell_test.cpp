// The platform-neutral shell seam: building the application, facility order and shutdown,
// managed state, origin matching and the GLib UI thread.
#include "shell/shell.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/glib_ui_thread.hpp"

namespace kassa {
namespace {

// Runs each posted function on the caller's stack before post() returns, so the application test
// needs no event loop to drain.
class inline_ui_thread final : public ui_thread {
  public:
    void post(std::function<void()> fn) override { fn(); }
};

class logging_facility final : public facility {
  public:
    // The log is held by reference and must outlive the facility. Writing to it in the constructor
    // makes the moment and order of creation visible to the test.
    logging_facility(std::string name, std::vector<std::string>& log)
        : name_(std::move(name)), log_(log) {
        log_.push_back("create " + name_);
    }
    [[nodiscard]] std::string_view name() const noexcept override { return name_; }
    bool invoke(std::string_view operation, const json& /*args*/, const call_context& ctx,
                reply_fn reply) override {
        // Replies before invoke() returns, and echoes the operation it was given, which shows how
        // much of the command name reaches a facility.
        reply(outcome::success(json{{"op", operation}, {"label", ctx.window_label}}));
        return true;
    }
    void shutdown() noexcept override { log_.push_back("shutdown " + name_); }

  private:
    std::string name_;
    std::vector<std::string>& log_;
};

struct counter {
    int value = 0;
};

TEST(application, creates_facilities_in_order_routes_calls_and_shuts_down_once) {
    std::vector<std::string> log;
    app_builder builder(std::make_unique<fixed_app_handle>(std::nullopt));
    for (const char* name : {"store", "http"}) {
        // The factory runs after this loop has ended, so the name is captured by value; the log is
        // shared by reference.
        builder.facility([&log, name](const app_handle&, ui_thread&) {
            return std::make_unique<logging_facility>(name, log);
        });
    }
    counter state;
    builder
        .dispatcher([&state](std::string_view name, const json&,
                             const app_handle& handle) -> std::optional<outcome> {
            // An empty optional means "not my command" and lets the application look further,
            // which is how "http|fetch" gets to a facility.
            if (name != "count") {
                return std::nullopt;
            }
            // The handle is the application's own, the same on every call.
            EXPECT_FALSE(handle.app_data_dir().has_value());
            // Increments before replying, so two calls give 1 and then 2; a repeated or lost call
            // would change the numbers.
            return outcome::success(++state.value);
        })
        .access_check([](std::string_view, std::string_view, std::string_view) {
            return access_decision{true, nullptr};
        });
    // Building consumes the builder, hence the move. No facility factory may have run by the time
    // it returns.
    std::unique_ptr<application> app = std::move(builder).build(shell_config{});
    EXPECT_TRUE(log.empty()) << "facilities must wait for the UI thread";

    inline_ui_thread ui;
    app->start(ui);
    EXPECT_EQ(log, (std::vector<std::string>{"create store", "create http"}));

    std::vector<json> values;
    // Takes no lock and waits for nothing: the check below relies on every reply having arrived by
    // the time its invoke() returns.
    auto collect = [&values](outcome o) { values.push_back(o.value); };
    const call_context ctx{"main", "zelvora://localhost", nullptr};
    app->invoke("count", json::object(), ctx, collect);
    app->invoke("count", json::object(), ctx, collect);
    app->invoke("http|fetch", json::object(), ctx, collect);
    app->invoke("nothing", json::object(), ctx, collect);
    // One value per call, in call order: two counts, the facility's echo with the "http|" prefix
    // removed, and the error text for a name nobody handles.
    EXPECT_EQ(values, (std::vector<json>{1, 2, json{{"op", "fetch"}, {"label", "main"}},
                                         "Command nothing not found"}));

    app->stop();
    app.reset();  // the destructor must not shut down a second time
    // Shutdown follows the order of creation, not the reverse, and each facility appears once
    // although both stop() and the destructor have run.
    EXPECT_EQ(log, (std::vector<std::string>{"create store", "create http", "shutdown store",
                                             "shutdown http"}));
}

TEST(url_has_origin, matches_only_the_origin_itself) {
    const std::string origin = "zelvora://localhost";
    // After the origin a URL may only end or go on with '/', '?' or '#'. A dot, a colon or another
    // letter there makes it a different host or port, so a plain prefix test would wrongly accept
    // three of these rows.
    const std::vector<std::pair<std::string, bool>> rows = {
        {"zelvora://localhost", true},
        {"zelvora://localhost/", true},
        {"zelvora://localhost/index.html?x#y", true},
        {"zelvora://localhost?x", true},
        {"zelvora://localhost#x", true},
        {"zelvora://localhost.evil.example/", false},
        {"zelvora://localhost:8080/", false},
        {"zelvora://localhostx/", false},
        {"zelvora://local/", false},
        {"https://localhost/", false},
        {"", false},
    };
    for (const auto& [url, expected] : rows) {
        EXPECT_EQ(url_has_origin(url, origin), expected) << url;
    }
    // Every string begins with the empty string, so an empty origin needs its own refusal.
    EXPECT_FALSE(url_has_origin("anything", ""));
}

TEST(glib_ui_thread, runs_posted_functions_in_order_on_the_loop_thread_never_inline) {
    glib_ui_thread ui;
    std::vector<int> order;
    const std::thread::id loop_thread = std::this_thread::get_id();
    // Needs no lock: the worker only posts, and the functions that write here are expected to run
    // on the loop thread.
    std::vector<std::thread::id> ran_on;

    ui.post([&] { order.push_back(1); });
    EXPECT_TRUE(order.empty()) << "post() ran the function inline";
    std::thread worker([&] {
        for (int i = 2; i <= 4; ++i) {
            // Captures i by value because the loop variable is gone when the function finally
            // runs.
            ui.post([&, i] {
                order.push_back(i);
                ran_on.push_back(std::this_thread::get_id());
            });
        }
    });
    // Joining before the next post fixes the expected order: 1, then 2 to 4 from the worker, then
    // the throwing function, then 5.
    worker.join();
    // The exception must not escape the loop or drop what is queued behind it; 5 arrives only if
    // both hold.
    ui.post([] { throw std::runtime_error("contained"); });
    ui.post([&] { order.push_back(5); });

    GMainContext* context = g_main_context_default();
    // FALSE keeps each iteration from blocking, so a lost function ends in a failed comparison
    // after 1000 spins, not in a hang.
    for (int spins = 0; order.size() < 5 && spins < 1000; ++spins) {
        g_main_context_iteration(context, FALSE);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
    for (const auto& id : ran_on) {
        EXPECT_EQ(id, loop_thread);
    }
}

}  // namespace
}  // namespace kassa
