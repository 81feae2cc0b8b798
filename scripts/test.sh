#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, the start page in
# headless Chromium, the Linux client end to end under Xvfb, the Debian
# package, and the Windows executable, its installer and signing under Wine;
# before them, the unit tests under sanitizers and a bounded run of every
# fuzz target.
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

# The unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, and
# each fuzz target for a bounded time (clang and libFuzzer).
fuzz="$root/build/fuzz"
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANDER_FUZZ=ON -DCORVANDER_FUZZ_SECONDS="${CORVANDER_FUZZ_SECONDS:-60}" >/dev/null
cmake --build "$fuzz"
(cd "$fuzz" && ctest --output-on-failure)

# The Debian package, which the tests check, install, start and purge.
deb=$("$root/scripts/package-linux.sh" --no-setup | tail -n 1)

# The Linux client and every test.
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANDER_STAND_URL=http://127.0.0.1:47801/ov/ -DCORVANDER_MOCK_CAPTURE_DEVICES=ON \
  -DCORVANDER_WINDOWS_BIN="$windows/src/platform/win32" -DCORVANDER_DEB="$deb" >/dev/null
cmake --build "$build"
cd "$build" && ctest --output-on-failure "$@"
