#!/usr/bin/env bash
# The host under AddressSanitizer and UndefinedBehaviorSanitizer (clang): builds the C++ unit
# tests and the fuzzers in build-asan/, runs the unit tests, then each fuzzer for a short fixed
# time (KASSA_FUZZ_SECONDS, default 20). Longer campaigns: tools/fuzz/run.sh.
# Non-zero on any failure or finding.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/fuzz/common.sh
seconds="${KASSA_FUZZ_SECONDS:-20}"

asan_configure
cmake --build "$asan_build" -j"$(nproc)"
# The HTTP tests start the fake back office on its fixed port: keep them in a private network.
unshare -n sh -c "ip link set lo up && cd '$asan_build' && ctest --output-on-failure -j2 --timeout 600 -E '$asan_skip_tests'"
tools/fuzz/run.sh all --seconds "$seconds"
