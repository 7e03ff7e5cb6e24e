# Shared by tools/sanitize.sh and tools/fuzz/run.sh: the sanitizer build and its settings, in one
# place. Sourced, not run.

# The build directory, relative to the repository root (override with KASSA_ASAN_BUILD).
asan_build="${KASSA_ASAN_BUILD:-build-asan}"

# Both sanitizers; UBSan stops at its first report. The libraries carry libFuzzer's coverage too,
# so one build serves the unit tests and the fuzzers.
asan_flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -fsanitize=fuzzer-no-link"

# The build's CMake options (names of this project's options live here only).
opt_api_base="KASSA_API_BASE_URL"
opt_extra_ca="KASSA_EXTRA_ROOT_CA"
opt_ui="KASSA_BUILD_UI"
opt_tests="KASSA_BUILD_TESTS"
opt_bench="KASSA_BUILD_BENCH"
opt_fuzz="KASSA_BUILD_FUZZ"

# Unit tests only: the interface tests, the end-to-end runs and the campaigns (perf, the long run,
# the soaks) are left to the main build.
asan_skip_tests='^(ui_.*|e2e.*|perf_.*|longrun_.*|soak_.*)$'

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
# What a library keeps for the life of the process is not a leak of ours (lsan.supp says which).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tools/fuzz/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Configures the sanitizer build once (again only when its cache is missing).
asan_configure() {
  if [ -f "$asan_build/CMakeCache.txt" ]; then return 0; fi
  tools/backoffice/make-certs.sh "$asan_build/certs" >/dev/null
  CC=clang CXX=clang++ cmake -S . -B "$asan_build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$asan_flags" -DCMAKE_CXX_FLAGS="$asan_flags" \
    -D"$opt_api_base"="https://localhost:47443/api/pos" \
    -D"$opt_extra_ca"="$PWD/$asan_build/certs/ca.pem" \
    -D"$opt_ui"=OFF -D"$opt_tests"=ON -D"$opt_bench"=OFF -D"$opt_fuzz"=ON
}

# The fuzz targets: one folder of seeds each.
fuzz_targets() {
  local d
  for d in fuzz/corpus/*/; do basename "$d"; done
}
