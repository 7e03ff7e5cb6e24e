// The bridge's message parser: any text the page's relay could send.
//
// Properties: parse_invocation accepts exactly the JSON objects with a string "name", keeps the
// name and the args (an empty object when absent or null), and does the same when it keeps the
// argument text; the reply writer never throws and always writes JSON that reads back to what it
// was given (error texts with invalid UTF-8 are replaced, not dropped).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "fuzz_check.hpp"
#include "json_builder.hpp"

using kassa::json;

// NOLINTNEXTLINE(readability-identifier-naming): the entry point libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto parsed = kassa::parse_invocation(text);
    const json message = json::parse(text, nullptr, false);
    const bool is_invocation =
        message.is_object() && message.contains("name") && message["name"].is_string();
    kassa::fuzz::check(parsed.has_value() == is_invocation, "accepted exactly the named objects");

    // Keeping the argument text of every command changes neither what is taken nor the name,
    // and the kept text reads back to the same args.
    const auto kept = kassa::parse_invocation(text, [](std::string_view) { return true; });
    kassa::fuzz::check(kept.has_value() == parsed.has_value(), "same messages with kept text");
    if (kept && parsed) {
        kassa::fuzz::check(kept->name == parsed->name, "name kept with kept text");
        kassa::fuzz::check(kept->args_text ? json::parse(*kept->args_text) == parsed->args
                                           : kept->args == parsed->args,
                           "args kept as text");
    }

    if (parsed) {
        kassa::fuzz::check(parsed->name == message["name"].get<std::string>(), "name kept");
        const bool has_args = message.contains("args") && !message["args"].is_null();
        kassa::fuzz::check(parsed->args == (has_args ? message["args"] : json::object()),
                           "args kept");

        const json reply = json::parse(
            kassa::serialize_outcome(kassa::outcome::success(parsed->args)), nullptr, false);
        kassa::fuzz::check(reply.is_object() && reply.size() == 2 && reply["ok"] == true &&
                               reply["value"] == parsed->args,
                           "success reply reads back");
    }

    const json failure = json::parse(
        kassa::serialize_outcome(kassa::outcome::failure(std::string(text))), nullptr, false);
    kassa::fuzz::check(
        failure.is_object() && failure["ok"] == false && failure["value"].is_string(),
        "failure reply is JSON");
    if (kassa::fuzz::valid_utf8(text)) {
        kassa::fuzz::check(failure["value"] == text, "failure text kept");
    }
    return 0;
}
