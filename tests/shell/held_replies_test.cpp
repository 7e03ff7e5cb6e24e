#include "shell/held_replies.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kassa {
namespace {

using namespace std::chrono_literals;

TEST(HeldReplies, AReplyIsReadOnceUnderItsOwnName) {
    held_replies replies;
    const auto t = held_replies::clock::time_point{} + 1h;
    const std::string first = replies.hold(R"({"ok":true,"value":"а"})", t);
    const std::string second = replies.hold(R"({"ok":true,"value":2})", t);
    EXPECT_EQ(first.size(), 32U);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);

    const std::string prefix(held_replies::path_prefix);
    EXPECT_EQ(replies.take(prefix + second, t), R"({"ok":true,"value":2})");
    EXPECT_EQ(replies.take(prefix + second, t), std::nullopt) << "read twice";
    EXPECT_EQ(replies.take(prefix + first, t), R"({"ok":true,"value":"а"})");
    EXPECT_EQ(replies.size(), 0U);
}

TEST(HeldReplies, PathsThatAreNotAHeldReplyGetNothing) {
    held_replies replies;
    const auto t = held_replies::clock::time_point{} + 1h;
    const std::string name = replies.hold("text", t);
    const std::string prefix(held_replies::path_prefix);
    for (const std::string& path : std::initializer_list<std::string>{name, "/" + name, "/.reply" + name, prefix, prefix + name + "/",
                                    prefix + name.substr(1), prefix + "../" + name, std::string("/index.html"),
                                    "/assets/" + name}) {
        EXPECT_EQ(replies.take(path, t), std::nullopt) << path;
    }
    EXPECT_EQ(replies.size(), 1U) << "a wrong path takes nothing away";
}

TEST(HeldReplies, AReplyNobodyReadsIsDroppedAfterItsLifetime) {
    held_replies replies;
    const auto t = held_replies::clock::time_point{} + 1h;
    const std::string prefix(held_replies::path_prefix);
    const std::string late = replies.hold("late", t);
    const std::string kept = replies.hold("kept", t + 30s);
    EXPECT_EQ(replies.take(prefix + late, t + held_replies::lifetime), std::nullopt);
    EXPECT_EQ(replies.take(prefix + kept, t + held_replies::lifetime), "kept");

    // Holding a new reply also drops the expired ones.
    replies.hold("old", t);
    replies.hold("new", t + held_replies::lifetime + 1s);
    EXPECT_EQ(replies.size(), 1U);
    replies.clear();
    EXPECT_EQ(replies.size(), 0U);
}

TEST(HeldReplies, NamesDoNotRepeat) {
    held_replies replies;
    std::set<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        names.insert(replies.hold("x"));
    }
    EXPECT_EQ(names.size(), 1000U);
}

}  // namespace
}  // namespace kassa
