#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, the start page in
# headless Chromium, the Linux client end to end under Xvfb, and the
# Windows executable's file and start under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
"$root/scripts/setup-windows.sh"
(cd "$root/tests/page" && npm ci --no-audit --no-fund --silent)

# The Windows executable, cross-built with mingw-w64.
windows="$root/build/windows-test"
cmake -S "$root" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$windows"

# The Linux client and every test.
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANDER_STAND_URL=http://127.0.0.1:47801/ov/ \
  -DCORVANDER_WINDOWS_BIN="$windows/src/platform/win32" >/dev/null
cmake --build "$build"
cd "$build" && ctest --output-on-failure "$@"
