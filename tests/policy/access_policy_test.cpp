/*
 * Checks which operations the access policy grants, given an operation name, the calling window
 * and the page's origin, and what URL scope comes with a grant. Most tests build a policy, pass
 * the three values to check() and look at the decision it returns. A policy is built either from a
 * given API base or, by default, from the compiled-in one. The last test skips check() and walks
 * the default grant set itself, comparing it with the operation lists the facilities publish.
 * Nothing is shared between tests but the two constants below.
 */
#include "policy/access_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_settings.hpp"
#include "core/identity.hpp"
#include "facilities/http/http_facility.hpp"
#include "facilities/log/log_facility.hpp"
#include "facilities/print/print_facility.hpp"
#include "facilities/protect/protect_facility.hpp"
#include "facilities/store/store_facility.hpp"

namespace kassa {
namespace {

constexpr std::string_view own_origin = identity::app_origin;
constexpr std::string_view main_window = identity::main_window_label;

// One row of the decision table: what is asked, and what the policy must answer.
struct check_case {
    const char* operation;
    std::string_view window;
    std::string_view origin;
    bool allowed;
    // True when the decision must carry a URL scope. In the table this goes only with a granted
    // "http|fetch"; the same operation refused must come back with a null scope.
    bool scoped;
};

TEST(AccessPolicyTest, DecidesByOperationWindowAndOrigin) {
    const access_policy policy(url_scope::from_api_base("https://api.zelvora.kg/api/pos"));
    // Names, windows and origins are matched whole. "http|" and "http|fetch_all" are refused
    // although "http|fetch" is granted, "Main" and "main2" are not the main window, and an origin
    // that merely begins with the program's own is foreign. The development server's row takes its
    // expected answer from the build settings, so it holds in both kinds of build.
    const std::vector<check_case> cases = {
        // granted to the main window on the program's own origin
        {"http|fetch", main_window, own_origin, true, true},
        {"http|fetch_send", main_window, own_origin, true, false},
        {"http|fetch_read_body", main_window, own_origin, true, false},
        {"http|fetch_cancel", main_window, own_origin, true, false},
        {"http|fetch_cancel_body", main_window, own_origin, true, false},
        {"protect|seal", main_window, own_origin, true, false},
        {"protect|open", main_window, own_origin, true, false},
        {"log|write", main_window, own_origin, true, false},
        {"log|write", "other", own_origin, false, false},
        {"log|write", main_window, "https://api.zelvora.kg", false, false},
        {"print|receipt", main_window, own_origin, true, false},
        {"print|reprint", "other", own_origin, false, false},
        {"print|cancel_all", main_window, own_origin, false, false},
        {"log|read", main_window, own_origin, false, false},
        // operations of facilities the program does not have are not granted
        {"app|version", main_window, own_origin, false, false},
        {"event|listen", main_window, own_origin, false, false},
        {"window|inner_size", main_window, own_origin, false, false},
        {"path|join", main_window, own_origin, false, false},
        {"tray|new", main_window, own_origin, false, false},
        {"menu|new", main_window, own_origin, false, false},
        // a page of any other origin in the main window has no rights
        {"http|fetch", main_window, "https://api.zelvora.kg", false, false},
        {"store|get", main_window, "zelvora://localhost.evil.com", false, false},
        {"store|get", main_window, "zelvora://evil", false, false},
        // the development server's page only in a development build
        {"store|get", main_window, build_settings::dev_server_url, build_settings::dev_server,
         false},
        {"store|get", main_window, "null", false, false},
        {"store|get", main_window, "", false, false},
        // other windows
        {"http|fetch", "other", own_origin, false, false},
        {"store|get", "main2", own_origin, false, false},
        {"store|get", "Main", own_origin, false, false},
        {"store|get", "", own_origin, false, false},
        // window-changing operations are not granted
        {"window|set_title", main_window, own_origin, false, false},
        {"window|set_size", main_window, own_origin, false, false},
        {"window|set_min_size", main_window, own_origin, false, false},
        {"window|close", main_window, own_origin, false, false},
        {"window|hide", main_window, own_origin, false, false},
        {"window|set_fullscreen", main_window, own_origin, false, false},
        {"webview|navigate", main_window, own_origin, false, false},
        // unknown names
        {"http|fetch_all", main_window, own_origin, false, false},
        {"http|", main_window, own_origin, false, false},
        {"fs|read_file", main_window, own_origin, false, false},
        {"shell|open", main_window, own_origin, false, false},
        {"fetch", main_window, own_origin, false, false},
        {"", main_window, own_origin, false, false},
    };
    for (const auto& c : cases) {
        const auto decision = policy.check(c.operation, c.window, c.origin);
        // EXPECT rather than ASSERT, so that one run reports every row that fails; the message
        // gives all three inputs because many rows share an operation.
        EXPECT_EQ(decision.allowed, c.allowed)
            << c.operation << " from window '" << c.window << "' origin '" << c.origin << "'";
        // Checked for refused rows too: a refusal must not hand out a scope.
        EXPECT_EQ(decision.scope != nullptr, c.scoped) << c.operation;
        // The decision converts to bool as its allowed flag, whether or not a scope is present.
        EXPECT_EQ(static_cast<bool>(decision), decision.allowed);
    }
}

TEST(AccessPolicyTest, EveryStoreOperationIsGranted) {
    const access_policy policy;
    // Each name is listed by hand instead of being taken from the facility's own list, so dropping
    // one of them from the grants fails here.
    for (const char* op : {"load", "get_store", "set", "get", "has", "delete", "clear", "reset",
                           "keys", "values", "entries", "length", "reload", "save"}) {
        // The std::string is needed, since two character pointers cannot be added.
        const std::string name = std::string("store|") + op;
        const auto decision = policy.check(name, main_window, own_origin);
        EXPECT_TRUE(decision.allowed) << name;
        // Store operations are granted without a URL scope, so code that uses a decision must
        // expect allowed with a null scope.
        EXPECT_EQ(decision.scope, nullptr) << name;
    }
}

TEST(AccessPolicyTest, FetchCarriesThePolicysUrlScope) {
    // A host and port of its own, to tell the scope given to the constructor from any other.
    const access_policy custom(url_scope::from_api_base("https://pos.example.test:9443/api/pos"));
    const auto decision = custom.check("http|fetch", main_window, own_origin);
    ASSERT_TRUE(decision.allowed);
    // The addresses are compared, not the contents: the decision points at the policy's scope and
    // holds no copy, so the pointer is good only as long as that scope lives. ASSERT stops the
    // test before a null pointer is followed below.
    ASSERT_EQ(decision.scope, &custom.http_scope());
    EXPECT_TRUE(decision.scope->allows("https://pos.example.test:9443/api/pos/products"));
    // The given base decides alone; an address on another host is not let in beside it.
    EXPECT_FALSE(decision.scope->allows("https://api.zelvora.kg/api/pos/products"));
}

TEST(AccessPolicyTest, CompiledInScopeAdmitsTheCompiledInApi) {
    const access_policy policy;
    const std::string base = build_settings::api_base_url;
    EXPECT_TRUE(policy.http_scope().allows(base + "/auth/login"));
    EXPECT_TRUE(policy.http_scope().allows(base + "/products?point_id=1"));
    EXPECT_FALSE(policy.http_scope().allows("http" + base.substr(5) + "/auth/login"));
    // The size is pinned, so adding an entry to the compiled-in scope or removing one has to be
    // matched here.
    EXPECT_EQ(policy.http_scope().allow_list().size(), 2U);
}

TEST(AccessPolicyTest, DefaultGrantSetIsTheMainWindowOnTheOwnOrigin) {
    const grant_set& set = default_grant_set();
    EXPECT_EQ(set.identifier, "default");
    // ASSERT, because the next line reads the first element and an empty list has none.
    ASSERT_EQ(set.windows.size(), 1U);
    // The window and the origin are compared with literals, not with the constants above, so a
    // change in the granted values cannot pass unnoticed.
    EXPECT_EQ(set.windows[0], "main");
    EXPECT_EQ(set.origin, "zelvora://localhost");
    // No granted operation may change a window.
    for (const grant& g : set.grants) {
        for (const std::string_view op : g.operations) {
            EXPECT_FALSE(op.starts_with("window|set_")) << op;
            // A name without the separator names no facility, like the bare "fetch" refused in the
            // table above.
            EXPECT_NE(op.find('|'), std::string_view::npos) << op;
            // Only what a facility of the program serves can be granted.
            const auto served = [op](const auto& list) {
                return std::find(list.begin(), list.end(), op) != list.end();
            };
            // One list containing the name is enough. A grant left behind after its operation is
            // removed from a facility fails here, and so does a misspelt one.
            EXPECT_TRUE(served(http_facility::operations) || served(store_facility::operations) ||
                        served(protect_facility::operations) || served(log_facility::operations) ||
                        served(print_facility::operations))
                << op;
        }
    }
}

}  // namespace
}  // namespace kassa
