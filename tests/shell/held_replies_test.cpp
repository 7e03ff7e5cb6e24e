/*
 * Checks the store that keeps reply texts until the page fetches them. hold() takes a text and
 * gives a ticket with a random-looking name and a deflated flag; take() gives the body for the
 * path prefix plus that name and removes it, so a second read finds nothing. The read() helpers do
 * the page's part, building the path and inflating the body when the ticket says so. Both calls
 * accept a time, which lets the expiry test run without waiting.
 */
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

// Unpacks a whole raw deflate stream and checks that it is complete and has nothing after its end.
std::string inflate_raw(const std::string& body) {
    // Zeroed, so that zlib uses its own allocation functions and starts with no input.
    z_stream z{};
    // Negative window bits mean raw deflate, without the zlib header and checksum, with a window
    // of up to 2^15 bytes.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string in = body;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    std::string text;
    int rc = Z_OK;
    // inflate gives Z_OK while there is more to do and Z_STREAM_END at the end. A stream cut short
    // makes no progress and gives Z_BUF_ERROR, so the loop ends there too and the check below
    // fails.
    while (rc == Z_OK) {
        std::array<char, 4096> chunk{};
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is the room left over, so only the bytes written in this round are added; the
        // last chunk is seldom full.
        text.append(chunk.data(), chunk.size() - z.avail_out);
    }
    inflateEnd(&z);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0U);
    return text;
}

// The text the page reads under `path`: the held body, inflated as the page does ("deflate-raw")
// when its ticket says it is deflated.
std::optional<std::string> read(held_replies& replies, const std::string& path, bool deflated,
                                held_replies::clock::time_point now) {
    std::optional<std::string> body = replies.take(path, now);
    // Nothing held under the path is passed on as nullopt and never reaches the inflater, whatever
    // the flag says.
    if (!body || !deflated) {
        return body;
    }
    return inflate_raw(*body);
}

std::optional<std::string> read(held_replies& replies, const held_replies::ticket& held,
                                held_replies::clock::time_point now) {
    return read(replies, std::string(held_replies::path_prefix) + held.name, held.deflated, now);
}

TEST(HeldReplies, AReplyIsReadOnceUnderItsOwnName) {
    held_replies replies;
    // A made-up time, used for both hold and take, so the result does not depend on the real
    // clock.
    const auto t = held_replies::clock::time_point{} + 1h;
    const auto first = replies.hold(R"({"ok":true,"value":"а"})", t);
    const auto second = replies.hold(R"({"ok":true,"value":2})", t);
    // 32 lowercase hexadecimal digits, which can stand in a path without escaping.
    EXPECT_EQ(first.name.size(), 32U);
    EXPECT_EQ(first.name.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first.name, second.name);
    EXPECT_EQ(first.message(), "held-reply:" + first.name);

    // The second reply is read first: replies can be fetched in any order, and taking one leaves
    // the other.
    EXPECT_EQ(read(replies, second, t), R"({"ok":true,"value":2})");
    EXPECT_EQ(read(replies, second, t), std::nullopt) << "read twice";
    EXPECT_EQ(read(replies, first, t), R"({"ok":true,"value":"а"})");
    EXPECT_EQ(replies.size(), 0U);
}

TEST(HeldReplies, PathsThatAreNotAHeldReplyGetNothing) {
    held_replies replies;
    const auto t = held_replies::clock::time_point{} + 1h;
    const std::string name = replies.hold("text", t).name;
    const std::string prefix(held_replies::path_prefix);
    const std::string up = "../" + name;
    const std::string slash = name + "/";
    // Near misses around a name that is really held: without the prefix, with a trailing slash,
    // one digit short, with "../" before it, or under another directory.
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
    const auto late = replies.hold("late", t);
    const auto kept = replies.hold("kept", t + 30s);
    // The end of the lifetime is exclusive: at exactly t + lifetime the reply is gone. The other
    // was held 30 seconds later, so it still has that long to live.
    EXPECT_EQ(replies.take(prefix + late.name, t + held_replies::lifetime), std::nullopt);
    EXPECT_EQ(read(replies, kept, t + held_replies::lifetime), "kept");

    // Holding a new reply also drops the expired ones.
    replies.hold("old", t);
    replies.hold("new", t + held_replies::lifetime + 1s);
    EXPECT_EQ(replies.size(), 1U);
    replies.clear();
    EXPECT_EQ(replies.size(), 0U);
}

TEST(HeldReplies, AVeryLongReplyIsServedDeflatedAndReadBackWhole) {
    held_replies replies;
    std::string text = "[";
    for (int i = 0; i < 20000; ++i) {
        text += R"({"id":"p-)" + std::to_string(i) + R"(","name":"Хлеб белый «Нан» №)" +
                std::to_string(i) + R"(","price":35},)";
    }
    // The last comma is overwritten, which closes the array and keeps the text valid JSON.
    text.back() = ']';
    // If the threshold is ever raised above this text's size, the test stops here instead of
    // failing on the deflated flag.
    ASSERT_GE(text.size(), held_replies::deflate_min_bytes);
    std::string sent = text;
    const auto held = replies.hold(std::move(sent));
    // hold() takes the text over: what the caller had is gone.
    EXPECT_TRUE(sent.empty()) << "the reply was taken over";  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(held.deflated);
    EXPECT_EQ(held.message(), "held-deflated:" + held.name);
    EXPECT_LT(held_replies::compress(text).size(), text.size() / 5);
    EXPECT_EQ(read(replies, held, held_replies::clock::now()), text);
}

// Each reply the page inflates costs the web process memory for good (the engine's decompression
// stream keeps its state), so only the rare very long replies are deflated; a response body's
// pieces, read every few seconds, are served as they are.
struct served {
    bool deflated = false;
    // The size as served, before any inflating.
    std::size_t body_size = 0;
    std::string text;  // as the page reads it
};

served hold_and_read(const std::string& text) {
    held_replies replies;
    // hold() empties the string it is given, so a copy is handed over and the caller can still
    // compare with the original.
    std::string sent = text;
    const auto held = replies.hold(std::move(sent));
    const std::string body =
        replies.take(std::string(held_replies::path_prefix) + held.name).value_or("(none)");
    return {held.deflated, body.size(), held.deflated ? inflate_raw(body) : body};
}

TEST(HeldReplies, OnlyVeryLongRepliesAreDeflated) {
    // Base64 turns 3 bytes into 4 characters, hence 4 / 3; the 100 leaves room for the text around
    // the piece.
    const std::size_t piece = held_replies::min_bytes * 4 / 3 + 100;  // a base64 body piece
    struct case_t {
        std::size_t size;
        bool deflated;
    };
    const std::array<case_t, 6> cases{{
        {0, false},
        {held_replies::min_bytes, false},
        {piece, false},
        {held_replies::deflate_min_bytes - 1, false},
        {held_replies::deflate_min_bytes, true},
        {held_replies::deflate_min_bytes * 3, true},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string text(c.size, 'a');
        const served got = hold_and_read(text);
        EXPECT_EQ(got.deflated, c.deflated);
        EXPECT_EQ(got.text, text);
        // A body served as it is has the text's own size, which is never below a fifth of it; for
        // the empty text this is 0 < 0, false as expected. A run of one letter deflates to far
        // less than a fifth.
        EXPECT_EQ(got.body_size < text.size() / 5, c.deflated) << "shrunk when deflated";
    }
}

TEST(HeldReplies, EveryTextComesBackWholeHoweverWellItCompresses) {
    // Bytes that deflate cannot shrink take the most room: the stream must still fit.
    std::string noise(held_replies::deflate_min_bytes + std::size_t{200} * 1024, '\0');
    // A fixed start value gives the same bytes in every run, so a failure can be repeated.
    std::uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1664525U + 1013904223U;
        // The top byte is used because the low bits of such a generator repeat after short periods
        // and would compress.
        c = static_cast<char>(state >> 24);
    }
    // Noise and repeated letters at several lengths, the empty text, and one exactly at the
    // deflate threshold.
    const std::vector<std::string> texts = {"",
                                            "[]",
                                            noise.substr(0, std::size_t{200} * 1024),
                                            noise,
                                            std::string(std::size_t{300} * 1024, 'x'),
                                            std::string(held_replies::deflate_min_bytes, 'x')};
    for (const std::string& text : texts) {
        held_replies replies;
        std::string sent = text;
        const auto held = replies.hold(std::move(sent));
        EXPECT_EQ(read(replies, held, held_replies::clock::now()), text) << text.size();
    }
}

TEST(HeldReplies, NamesDoNotRepeat) {
    held_replies replies;
    std::set<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        names.insert(replies.hold("x").name);
    }
    // A set keeps one copy of equal names, so a single repeat among the 1000 would make it
    // smaller.
    EXPECT_EQ(names.size(), 1000U);
}

}  // namespace
}  // namespace kassa
