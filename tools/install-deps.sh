#!/usr/bin/env bash
# Installs everything the build, the demo and the tests need on Debian 12. Safe to run twice.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl
  libsqlite3-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libbrotli-dev zlib1g-dev libsodium-dev
  libglib2.0-dev libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool webkit2gtk-driver dbus dbus-x11 gnome-keyring gcr libx11-dev iproute2 util-linux procps
  fonts-noto-color-emoji python3-matplotlib
  libcups2-dev cups-daemon cups-client cups
)
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The interface toolchain and the end-to-end driver client, exactly as locked.
npm ci --no-audit --no-fund --loglevel=error
