// Masking credentials in one log line (redact_secrets) on hostile lines. 8,000 characters is the
// most a message brings to the log thread: goal, each under 1 ms. The same shapes at 4 MiB show
// that the time stays linear in the length: the bytes per second of a shape at 4 MiB should be
// those at 8,000 characters, not 500 times fewer.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "facilities/log/log_writer.hpp"

namespace {

constexpr std::size_t short_line = 8000;
constexpr std::size_t long_line = std::size_t{4} << 20;

// `head`, then `piece` again and again up to `length` characters.
std::string repeat(std::size_t length, const std::string& piece, const std::string& head = "") {
    std::string out = head;
    out.reserve(length);
    while (out.size() + piece.size() <= length) {
        out += piece;
    }
    out.resize(length, 'x');
    return out;
}

struct hostile_line {
    const char* name;
    std::string text;
};

std::vector<hostile_line> make_lines(std::size_t n) {
    return {
        {"open_quoted_secret", repeat(n, R"(\"ab)", R"({"password":")")},
        {"secret_keys", repeat(n, "token=")},
        {"plain_keys", repeat(n, "a: ")},
        {"camel_key", repeat(n - 2, "userPinKey") + "=1"},
        {"url_at_signs", repeat(n, "u:p@", "https://")},
        {"base64_run", repeat(n, "Zm9vYmFyQmF6cXV4MTIz")},
        {"bearers", repeat(n, "Bearer ")},
        {"mixed",
         repeat(n, R"(Authorization: Basic dXNlcjpw {"pin":"1"} https://a:b@h/ eyJa.eyJb.c )")},
        // A form value running over many words, each looked at as a possible next key.
        {"form_value_words", repeat(n, "pass word ", "password=")},
        {"form_keys", repeat(n, "password=a ")},
        // JSON inside JSON strings: escaped quotes of every depth inside an open value, and
        // names followed by long runs of backslashes.
        {"nested_open_value", repeat(n, R"(\\\"a\")", R"({\"password\":\")")},
        {"backslash_runs", repeat(n, "token" + std::string(61, '\\') + ":")},
        {"single_quoted_keys", repeat(n, "'password': '")},
        // A URL whose user info may hold '/', and many schemes in one word, escaped or not.
        {"url_slashes", repeat(n, "u:p/", "https://") + "@h"},
        {"url_schemes", repeat(n, "a://b:c/")},
        {"escaped_schemes", repeat(n, R"(a:\/\/b:c@)")},
        {"basics", repeat(n, "Basic ")},
        // One run of token characters made of words just too short to be masked.
        {"token_words", repeat(n, "k3j4h5g6f7d8s9a0q1w2e3r4t5y6u7i-")},
    };
}

const std::vector<hostile_line>& lines(std::size_t length) {
    static std::map<std::size_t, std::vector<hostile_line>> made;
    auto it = made.find(length);
    if (it == made.end()) {
        it = made.emplace(length, make_lines(length)).first;
    }
    return it->second;
}

const std::size_t shapes = lines(short_line).size();

void bm_redact_hostile_line(benchmark::State& state) {
    const auto& line = lines(static_cast<std::size_t>(state.range(1)))
                           .at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(line.name);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kassa::redact_secrets(line.text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(line.text.size()));
}
BENCHMARK(bm_redact_hostile_line)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<std::int64_t>(shapes) - 1, 1),
                   {static_cast<std::int64_t>(short_line), static_cast<std::int64_t>(long_line)}})
    ->ArgNames({"shape", "bytes"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
