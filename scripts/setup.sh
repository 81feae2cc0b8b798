#!/usr/bin/env bash
# Installs what building, running and testing Corvander needs on Debian 12.
set -euo pipefail
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config git ca-certificates \
  brotli libbrotli-dev nlohmann-json3-dev libgtest-dev \
  libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev libegl-dev libgles-dev \
  >/dev/null
if [ "${1:-}" = "--tests" ]; then
  $sudo apt-get install -y -qq --no-install-recommends \
    xvfb xauth openbox xdotool wmctrl strace x11-utils x11-xserver-utils imagemagick weston python3 dbus-daemon dbus-session-bus-common \
    at-spi2-core python3-pyatspi openssl \
    chromium fonts-dejavu-core clang-16 libclang-rt-16-dev \
    dpkg-dev lintian appstream desktop-file-utils \
    >/dev/null
  # Node.js and npm may come with the machine (with npm bundled); Debian's otherwise.
  if ! command -v npm >/dev/null; then
    $sudo apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
  fi
fi
