#!/usr/bin/env bash
# Measures the desk against the bare web-view window: start-up, memory, page load, click and
# scrolling at 0, 1,000, 5,000 and 10,000 products, then writes the plots and the tables of
# docs/performance.md. `--short` measures 1,000 products twice, prints the ratios and writes no
# documents (the CTest run). Other arguments go to tools/perf/harness.mjs.
#
# With `longrun` first, the desk left on instead (tools/perf/longrun.mjs): the memory trend over
# --minutes (60) at 1,000 and 10,000 products, then the plot in docs/performance/ (with --out
# FILE, the plot is FILE's name with .png for .json instead); `--short` runs four minutes at 1,000
# products and writes no plot (the CTest run).
#
#   tools/perf/run.sh            # full run; builds build/ (automation) and build-perf/ as needed
#   tools/perf/run.sh --short
#   tools/perf/run.sh longrun [--sizes 10000] [--minutes 60] [--out FILE]
#
# Binaries can be given instead: KASSA_BINARY (automation build), KASSA_PERF_APP (production
# build), KASSA_PERF_BARE (kassa_bare_window), KASSA_CERT_DIR.
set -euo pipefail
self="$(realpath "$0")"
cd "$(dirname "$self")/../.."

# The build options, in one place.
API_OPTION=KASSA_API_BASE_URL
CA_OPTION=KASSA_EXTRA_ROOT_CA
AUTOMATION_OPTION=KASSA_AUTOMATION

short=0
for a in "$@"; do [ "$a" = "--short" ] && short=1; done

# The fake back office listens on the fixed port 47443: run in a private network namespace. Its
# loopback carries the traffic; a veth pair with a default route makes the platform report a
# network connection, so that the program syncs as it would online.
if [ "${KASSA_PERF_NETNS:-0}" != "1" ]; then
  exec unshare -n sh -c 'ip link set lo up &&
    ip link add veth0 type veth peer name veth1 && ip addr add 10.200.0.1/24 dev veth0 &&
    ip link set veth0 up && ip link set veth1 up && ip route add default via 10.200.0.2 dev veth0 &&
    KASSA_PERF_NETNS=1 exec "$0" "$@"' "$self" "$@"
fi
# A private display unless one is given.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$self" "$@"
fi

configure() { # build-dir automation(ON|OFF) extra-args...
  local dir=$1 automation=$2
  shift 2
  tools/backoffice/make-certs.sh build/certs >/dev/null
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -D"$API_OPTION"="https://localhost:47443/api/pos" \
    -D"$CA_OPTION"="$PWD/build/certs/ca.pem" \
    -D"$AUTOMATION_OPTION"="$automation" "$@" >/dev/null
}

if [ -z "${KASSA_BINARY:-}" ] || [ -z "${KASSA_PERF_BARE:-}" ]; then
  [ -f build/CMakeCache.txt ] || configure build ON
  cmake --build build -j2 --target zelvora-kassa kassa_bare_window
  export KASSA_BINARY="${KASSA_BINARY:-$PWD/build/src/app/zelvora-kassa}"
  export KASSA_PERF_BARE="${KASSA_PERF_BARE:-$PWD/build/tools/perf/kassa_bare_window}"
fi
export KASSA_CERT_DIR="${KASSA_CERT_DIR:-$PWD/build/certs}"

if [ -z "${KASSA_PERF_APP:-}" ]; then
  if [ "$short" = 1 ] && [ ! -x build-perf/src/app/zelvora-kassa ]; then
    # The short run makes no second build: start-up is timed with the automation build, started
    # without its driver.
    echo "perf: no production build in build-perf/; timing start-up with $KASSA_BINARY"
    export KASSA_PERF_APP="$KASSA_BINARY"
  else
    [ -f build-perf/CMakeCache.txt ] || configure build-perf OFF \
      -DKASSA_BUILD_TESTS=OFF -DKASSA_BUILD_BENCH=OFF -DKASSA_DIST_DIR="$PWD/build-perf/dist"
    cmake --build build-perf -j2 --target zelvora-kassa
    export KASSA_PERF_APP="$PWD/build-perf/src/app/zelvora-kassa"
  fi
fi

if [ "${1:-}" = "longrun" ]; then
  shift
  if [ "$short" = 1 ]; then
    exec node tools/perf/longrun.mjs --out build-perf/longrun-short.json "$@"
  fi
  # The plot is of the results just written: the documents' plot for the default file, one
  # beside the file given with --out (FILE.png) otherwise, so that a trial run leaves the
  # documents alone.
  out=build-perf/longrun-results.json
  plot=()
  prev=
  for a in "$@"; do
    [ "$prev" = "--out" ] && out=$a && plot=(--to "${a%.json}.png")
    prev=$a
  done
  node tools/perf/longrun.mjs --out "$out" "$@"
  /usr/bin/python3 tools/perf/plot_longrun.py "$out" "${plot[@]}"
  exit 0
fi
if [ "$short" = 1 ]; then
  exec node tools/perf/harness.mjs "$@"
fi
node tools/perf/harness.mjs --out build-perf/perf-results.json "$@"
/usr/bin/python3 tools/perf/plot.py build-perf/perf-results.json
