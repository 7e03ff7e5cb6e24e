#include "core/url_scope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kassa {
namespace {

std::vector<std::string> texts(const std::vector<url_scope::pattern>& patterns) {
    std::vector<std::string> out;
    for (const auto& p : patterns) {
        out.push_back(p.text);
    }
    return out;
}

TEST(UrlScopeTest, BuildsExactlyTwoAllowPatternsFromTheApiBase) {
    const auto plain = url_scope::from_api_base("https://api.zelvora.kg/api/pos");
    EXPECT_EQ(texts(plain.allow_list()),
              (std::vector<std::string>{"https://api.zelvora.kg/*", "https://*.api.zelvora.kg/*"}));
    EXPECT_TRUE(plain.deny_list().empty());

    const auto with_port = url_scope::from_api_base("https://LocalHost:47443/api/pos");
    EXPECT_EQ(
        texts(with_port.allow_list()),
        (std::vector<std::string>{"https://localhost:47443/*", "https://*.localhost:47443/*"}));
    EXPECT_TRUE(with_port.deny_list().empty());
}

TEST(UrlScopeTest, UnusableBaseAllowsNothing) {
    for (const char* base : {"http://api.zelvora.kg/api/pos", "api.zelvora.kg/api/pos", "",
                             "https://user@api.zelvora.kg/api/pos", "https:///api/pos"}) {
        const auto scope = url_scope::from_api_base(base);
        EXPECT_TRUE(scope.allow_list().empty()) << base;
        EXPECT_FALSE(scope.allows("https://api.zelvora.kg/api/pos")) << base;
    }
    EXPECT_FALSE(url_scope().allows("https://api.zelvora.kg/"));
}

struct scope_case {
    const char* url;
    bool allowed;
};

void expect_cases(const url_scope& scope, const std::vector<scope_case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
    }
}

TEST(UrlScopeTest, DomainWithoutPortMatchesHttpsOnTheDefaultPortOnly) {
    expect_cases(url_scope::from_api_base("https://api.zelvora.kg/api/pos"),
                 {
                     // the domain itself, any path, query and fragment
                     {"https://api.zelvora.kg/api/pos/auth/login", true},
                     {"https://api.zelvora.kg/api/pos/products?point_id=7&x=%20y#frag", true},
                     {"https://api.zelvora.kg/", true},
                     {"https://api.zelvora.kg", true},
                     {"https://api.zelvora.kg/other/place", true},
                     {"HTTPS://API.Zelvora.KG/api/pos", true},
                     {"https://api.zelvora.kg:443/api/pos", true},
                     // every host under the domain
                     {"https://eu.api.zelvora.kg/api/pos", true},
                     {"https://a.b.api.zelvora.kg/x", true},
                     // other ports, schemes
                     {"https://api.zelvora.kg:8443/api/pos", false},
                     {"https://eu.api.zelvora.kg:8443/", false},
                     {"http://api.zelvora.kg/api/pos", false},
                     {"http://api.zelvora.kg:443/api/pos", false},
                     {"ftp://api.zelvora.kg/", false},
                     {"wss://api.zelvora.kg/", false},
                     // other hosts, and hosts that merely end with the domain's letters
                     {"https://evilapi.zelvora.kg/api/pos", false},
                     {"https://zelvora.kg/api/pos", false},
                     {"https://api.zelvora.kg.evil.com/api/pos", false},
                     {"https://evil.com/https://api.zelvora.kg/", false},
                     {"https://evil.com/?next=https://api.zelvora.kg/", false},
                     {"https://.api.zelvora.kg/", false},
                     {"https://api.zelvora.kg./", false},
                     // not absolute URLs
                     {"", false},
                     {"api.zelvora.kg/api/pos", false},
                     {"//api.zelvora.kg/api/pos", false},
                     {"/api/pos", false},
                 });
}

TEST(UrlScopeTest, AuthorityTricksDoNotPass) {
    expect_cases(url_scope::from_api_base("https://api.zelvora.kg/api/pos"),
                 {
                     {"https://user:secret@api.zelvora.kg/api/pos", false},
                     {"https://user@api.zelvora.kg/api/pos", false},
                     {"https://api.zelvora.kg@evil.com/api/pos", false},
                     {"https://api.zelvora.kg:443@evil.com/", false},
                     {"https://evil.com\\@api.zelvora.kg/", false},
                     {"https://evil.com\\.api.zelvora.kg/", false},
                     {"https://api.zelvora.kg\\@evil.com/", false},
                     {"https://api%2Ezelvora.kg/", false},
                     {"https://evil.com%2F.api.zelvora.kg/", false},
                     {"https://evil.com%23.api.zelvora.kg/", false},
                     {"https://api.zelvora.kg%2F@evil.com/", false},
                     {" https://api.zelvora.kg/", false},
                     {"https://api.zelvora.kg /", false},
                     {"https://evil.com\t.api.zelvora.kg/", false},
                     {"https://api.zelvora.kg:443.evil.com/", false},
                     {"https://api.zelvora.kg:65536/", false},
                     // The authority is what follows the scheme's "://", nowhere else.
                     {"https:/api.zelvora.kg/a://b", false},
                     {"https:/eu.api.zelvora.kg#://x", false},
                 });
}

TEST(UrlScopeTest, BaseWithPortMatchesOnlyThatPort) {
    expect_cases(url_scope::from_api_base("https://localhost:47443/api/pos"),
                 {
                     {"https://localhost:47443/api/pos/auth/login", true},
                     {"https://LOCALHOST:47443/api/pos/sales", true},
                     {"https://localhost:47443", true},
                     {"https://svc.localhost:47443/x", true},
                     {"https://localhost/api/pos", false},
                     {"https://localhost:443/api/pos", false},
                     {"https://localhost:47444/api/pos", false},
                     {"https://svc.localhost/x", false},
                     {"http://localhost:47443/api/pos", false},
                     // the back office listens on 127.0.0.1, but the scope names localhost
                     {"https://127.0.0.1:47443/api/pos", false},
                     {"https://evillocalhost:47443/", false},
                 });
}

TEST(UrlScopeTest, ExplicitDefaultPortInTheBaseEqualsNoPort) {
    expect_cases(url_scope::from_api_base("https://api.zelvora.kg:443/api/pos"),
                 {
                     {"https://api.zelvora.kg/api/pos", true},
                     {"https://api.zelvora.kg:443/api/pos", true},
                     {"https://api.zelvora.kg:444/api/pos", false},
                 });
}

}  // namespace
}  // namespace kassa
