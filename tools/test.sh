#!/usr/bin/env bash
# Installs, builds and runs every test: C++ units, interface units, benchmarks' smoke run and the
# end-to-end tests in the real window under Xvfb; then the C++ units again under ASan and UBSan,
# and a short run of each fuzzer (tools/sanitize.sh). Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

build=build
tools/backoffice/make-certs.sh "$build/certs"
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKASSA_API_BASE_URL="https://localhost:47443/api/pos" \
  -DKASSA_EXTRA_ROOT_CA="$PWD/$build/certs/ca.pem" \
  -DKASSA_AUTOMATION=ON
cmake --build "$build" -j"$(nproc)"

# The sanitizer build takes what the tests leave of the CPU (most of the end-to-end run is spent
# waiting): it starts beside them at the lowest priority, and tools/sanitize.sh then finds it built.
asan_log="$build/asan-build.log"
(
  source tools/fuzz/common.sh
  asan_configure
  nice -n 19 cmake --build "$asan_build" -j"$(nproc)"
) >"$asan_log" 2>&1 &
asan_pid=$!
trap 'kill "$asan_pid" 2>/dev/null || true' EXIT

(cd "$build" && ctest --output-on-failure -j2 --timeout 600)
if ! wait "$asan_pid"; then
  cat "$asan_log"
  exit 1
fi
tools/sanitize.sh
