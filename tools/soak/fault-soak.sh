#!/bin/sh
# The fault soak (fault-soak.soak.ts): sales paid in the real window while the fake back office
# draws random faults, then the queue drains; checks one server record per sale and that nothing
# is stuck. Needs root (for the private network namespace) and a -DKASSA_AUTOMATION=ON build.
#   tools/soak/fault-soak.sh [--sales N] [--seed S] [--build DIR] [--report FILE] [--minutes M] [--drain-minutes M]
set -eu
cd "$(dirname "$0")/../.."
sales=1000
seed=$(date +%s)
build=build
report=""
minutes=0
drain=15
while [ $# -gt 0 ]; do
  case "$1" in
    --sales) sales=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --report) report=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --drain-minutes) drain=$2; shift 2 ;;
    *) echo "usage: $0 [--sales N] [--seed S] [--build DIR] [--report FILE] [--minutes M] [--drain-minutes M]" >&2; exit 2 ;;
  esac
done
build=$(realpath "$build")
export SOAK_SALES="$sales" SOAK_SEED="$seed" SOAK_REPORT="$report" SOAK_MINUTES="$minutes" SOAK_DRAIN_MINUTES="$drain"
exec tools/soak/run-in-namespace.sh "$build" tools/soak/fault-soak.soak.ts
