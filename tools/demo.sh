#!/usr/bin/env bash
# Runs the cash desk against the fake back office on this machine:
#   installs what is missing, makes throw-away certificates, builds build-demo/ (the API address
#   https://localhost:47443/api/pos and the test CA compiled in, no automation), starts the
#   fake back office in demo mode and then the program. Closing the window stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build-demo"
api="https://localhost:47443/api/pos"

tools/install-deps.sh
tools/backoffice/make-certs.sh "$build/certs"

built=1
if ! cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKASSA_API_BASE_URL="$api" \
  -DKASSA_EXTRA_ROOT_CA="$build/certs/ca.pem" \
  -DKASSA_AUTOMATION=OFF \
  -DKASSA_BUILD_TESTS=OFF -DKASSA_BUILD_BENCH=OFF; then
  built=0
elif ! cmake --build "$build" --target zelvora-kassa -j2; then
  built=0
fi
app="$build/src/app/zelvora-kassa"
[ -x "$app" ] || built=0

# The fake back office; its first output line is {"port": ..., "control": ...}, then the demo logins.
# It keeps the tokens it hands out and the sales it takes in $build/backoffice-state.json, so that
# the next start of the demo opens still signed in and uploads.
node tools/backoffice/main.mjs --port 47443 --certs "$build/certs" --demo --state "$build/backoffice-state.json" &
backoffice=$!
stop_backoffice() {
  if kill -0 "$backoffice" 2>/dev/null; then
    kill "$backoffice" 2>/dev/null || true
    wait "$backoffice" 2>/dev/null || true
  fi
}
trap stop_backoffice EXIT INT TERM
sleep 1
if ! kill -0 "$backoffice" 2>/dev/null; then
  echo "demo: the fake back office did not start (is port 47443 taken?)" >&2
  exit 1
fi

if [ "$built" -eq 0 ]; then
  echo "demo: the program could not be built; the fake back office keeps running at $api (Ctrl+C stops it)." >&2
  wait "$backoffice"
  exit 1
fi

echo "demo: starting $app"
"$app"
