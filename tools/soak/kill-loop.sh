#!/bin/sh
# The kill loop (kill-loop.soak.ts): checkouts in the real window with the program killed at
# chosen and random moments and restarted, checking the files after every kill. Needs root (for
# the private network namespace) and a build configured with -DKASSA_AUTOMATION=ON.
#   tools/soak/kill-loop.sh [--checkouts N] [--seed S] [--build DIR] [--report FILE] [--minutes M]
set -eu
cd "$(dirname "$0")/../.."
checkouts=500
seed=$(date +%s)
build=build
report=""
minutes=0
while [ $# -gt 0 ]; do
  case "$1" in
    --checkouts) checkouts=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --report) report=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    *) echo "usage: $0 [--checkouts N] [--seed S] [--build DIR] [--report FILE] [--minutes M]" >&2; exit 2 ;;
  esac
done
build=$(realpath "$build")
export SOAK_CHECKOUTS="$checkouts" SOAK_SEED="$seed" SOAK_REPORT="$report" SOAK_MINUTES="$minutes"
exec tools/soak/run-in-namespace.sh "$build" tools/soak/kill-loop.soak.ts
