#!/bin/sh
# Runs one campaign file under tools/soak in the real window: a private network namespace
# (loopback for the fake back office on its fixed port, a veth pair as the default route so the
# page sees a network) and a private X display. Used by kill-loop.sh and fault-soak.sh.
#   tools/soak/run-in-namespace.sh BUILD_DIR FILE
set -eu
build=$1
file=$2
export KASSA_BINARY="${KASSA_BINARY:-$build/src/app/zelvora-kassa}"
export KASSA_CERT_DIR="${KASSA_CERT_DIR:-$build/certs}"
[ -x "$KASSA_BINARY" ] || { echo "no program at $KASSA_BINARY (build with -DKASSA_AUTOMATION=ON first)" >&2; exit 2; }
[ -f "$KASSA_CERT_DIR/ca.pem" ] || { echo "no test certificates in $KASSA_CERT_DIR" >&2; exit 2; }
ip=$(command -v ip || echo /usr/sbin/ip)
run="xvfb-run -a -s '-screen 0 1920x1080x24 -nolisten tcp' npx vitest run --config tools/soak/vitest.config.ts $file"
exec unshare -n sh -c "$ip link set lo up && $ip link add veth0 type veth peer name veth1 && \
$ip addr add 10.200.0.1/24 dev veth0 && $ip link set veth0 up && $ip link set veth1 up && \
$ip route add default via 10.200.0.2 dev veth0 && exec $run"
