// Masking credentials in one log line (redact_secrets) on hostile lines of 8,000 characters, the
// most a message brings to the log thread. Goal: each under 1 ms.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "facilities/log/log_writer.hpp"

namespace {

constexpr std::size_t line_length = 8000;

std::string repeat(const std::string& piece) {
    std::string out;
    while (out.size() + piece.size() <= line_length) {
        out += piece;
    }
    out.resize(line_length, 'x');
    return out;
}

struct hostile_line {
    const char* name;
    std::string text;
};

const std::vector<hostile_line>& lines() {
    static const std::vector<hostile_line> all = {
        {"open_quoted_secret", "{\"password\":\"" + repeat("\\\"ab")},
        {"secret_keys", repeat("token=")},
        {"plain_keys", repeat("a: ")},
        {"camel_key", repeat("userPinKey") + "=1"},
        {"url_at_signs", "https://" + repeat("u:p@")},
        {"base64_run", repeat("Zm9vYmFyQmF6cXV4MTIz")},
        {"bearers", repeat("Bearer ")},
        {"mixed",
         repeat("Authorization: Basic dXNlcjpw {\"pin\":\"1\"} https://a:b@h/ eyJa.eyJb.c ")},
    };
    return all;
}

void bm_redact_hostile_line(benchmark::State& state) {
    const auto& line = lines().at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(line.name);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kassa::redact_secrets(line.text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(line.text.size()));
}
BENCHMARK(bm_redact_hostile_line)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
