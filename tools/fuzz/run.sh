#!/usr/bin/env bash
# One fuzzing campaign: tools/fuzz/run.sh <target|all> [--runs N | --seconds S] [libFuzzer flags]
# Builds the target under ASan and UBSan (build-asan/), starts from the committed seeds in
# fuzz/corpus/<target>/ plus what earlier runs found (build-asan/fuzz/corpus/<target>/), and
# keeps any failing input in build-asan/fuzz/findings/<target>/. Non-zero on a finding.
# Default: --seconds 60.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/fuzz/common.sh

if [ $# -lt 1 ]; then
  echo "usage: $0 <target|all> [--runs N | --seconds S] [libFuzzer flags]" >&2
  echo "targets: $(fuzz_targets | tr '\n' ' ')" >&2
  exit 2
fi
which="$1"; shift
limit=(-max_total_time=60)
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) limit=(-runs="$2"); shift 2 ;;
    --seconds) limit=(-max_total_time="$2"); shift 2 ;;
    *) extra+=("$1"); shift ;;
  esac
done

if [ "$which" = all ]; then targets=($(fuzz_targets)); else targets=("$which"); fi
for t in "${targets[@]}"; do
  if [ ! -d "fuzz/corpus/$t" ]; then echo "no such target: $t" >&2; exit 2; fi
done

asan_configure
cmake --build "$asan_build" -j2 --target $(printf 'fuzz_%s ' "${targets[@]}")

status=0
for t in "${targets[@]}"; do
  work="$asan_build/fuzz/corpus/$t"
  findings="$asan_build/fuzz/findings/$t"
  mkdir -p "$work" "$findings"
  dict=()
  if [ -f "fuzz/$t.dict" ]; then dict=(-dict="fuzz/$t.dict"); fi
  echo "== fuzz_$t ${limit[*]}"
  start=$(date +%s)
  if ! "$asan_build/fuzz/fuzz_$t" "${limit[@]}" "${dict[@]}" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/" "${extra[@]}" "$work" "fuzz/corpus/$t" \
      >"$asan_build/fuzz/$t.log" 2>&1; then
    status=1
    tail -n 60 "$asan_build/fuzz/$t.log"
    echo "== fuzz_$t: FINDING (input kept in $findings/)"
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$asan_build/fuzz/$t.log" | grep -o '[0-9]*$' || true)
  echo "== fuzz_$t: ${runs:-?} runs in $(( $(date +%s) - start )) s"
done
exit "$status"
