#include "shell/held_replies.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kassa {
namespace {

using namespace std::chrono_literals;

// The text the page reads: the held body, inflated as the page does ("deflate-raw").
std::optional<std::string> read(held_replies& replies, const std::string& path,
                                held_replies::clock::time_point now) {
    std::optional<std::string> body = replies.take(path, now);
    if (!body) {
        return std::nullopt;
    }
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(body->data());
    z.avail_in = static_cast<uInt>(body->size());
    std::string text;
    int rc = Z_OK;
    while (rc == Z_OK) {
        std::array<char, 4096> chunk{};
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        text.append(chunk.data(), chunk.size() - z.avail_out);
    }
    inflateEnd(&z);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0U);
    return text;
}

TEST(HeldReplies, AReplyIsReadOnceUnderItsOwnName) {
    held_replies replies;
    const auto t = held_replies::clock::time_point{} + 1h;
    const std::string first = replies.hold(R"({"ok":true,"value":"а"})", t);
    const std::string second = replies.hold(R"({"ok":true,"value":2})", t);
    EXPECT_EQ(first.size(), 32U);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);

    const std::string prefix(held_replies::path_prefix);
    EXPECT_EQ(read(replies, prefix + second, t), R"({"ok":true,"value":2})");
    EXPECT_EQ(read(replies, prefix + second, t), std::nullopt) << "read twice";
    EXPECT_EQ(read(replies, prefix + first, t), R"({"ok":true,"value":"а"})");
    EXPECT_EQ(replies.size(), 0U);
}

TEST(HeldReplies, PathsThatAreNotAHeldReplyGetNothing) {
    held_replies replies;
    const auto t = held_replies::clock::time_point{} + 1h;
    const std::string name = replies.hold("text", t);
    const std::string prefix(held_replies::path_prefix);
    const std::string up = "../" + name;
    const std::string slash = name + "/";
    for (const std::string& path : std::initializer_list<std::string>{
             name, "/" + name, "/.reply" + name, prefix, prefix + slash, prefix + name.substr(1),
             prefix + up, std::string("/index.html"), "/assets/" + name}) {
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
    EXPECT_EQ(read(replies, prefix + kept, t + held_replies::lifetime), "kept");

    // Holding a new reply also drops the expired ones.
    replies.hold("old", t);
    replies.hold("new", t + held_replies::lifetime + 1s);
    EXPECT_EQ(replies.size(), 1U);
    replies.clear();
    EXPECT_EQ(replies.size(), 0U);
}

TEST(HeldReplies, ALongReplyIsServedCompressedAndReadBackWhole) {
    held_replies replies;
    std::string text = "[";
    for (int i = 0; i < 20000; ++i) {
        text += R"({"id":"p-)" + std::to_string(i) + R"(","name":"Хлеб белый «Нан» №)" +
                std::to_string(i) + R"(","price":35},)";
    }
    text.back() = ']';
    std::string sent = text;
    const std::string path = std::string(held_replies::path_prefix) + replies.hold(std::move(sent));
    // hold() takes the text over: what the caller had is gone.
    EXPECT_TRUE(sent.empty()) << "the reply was taken over";  // NOLINT(bugprone-use-after-move)
    EXPECT_LT(held_replies::compress(text).size(), text.size() / 5);
    EXPECT_EQ(read(replies, path, held_replies::clock::now()), text);
}

TEST(HeldReplies, EveryTextComesBackWholeHoweverWellItCompresses) {
    // Bytes that deflate cannot shrink take the most room: the stream must still fit.
    std::string noise(200 * 1024, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1664525U + 1013904223U;
        c = static_cast<char>(state >> 24);
    }
    const std::vector<std::string> texts = {"", "[]", noise, std::string(300 * 1024, 'x')};
    for (const std::string& text : texts) {
        held_replies replies;
        std::string sent = text;
        const std::string path =
            std::string(held_replies::path_prefix) + replies.hold(std::move(sent));
        EXPECT_EQ(read(replies, path, held_replies::clock::now()), text) << text.size();
    }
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
