#!/usr/bin/env bash
# Makes the Windows installer from the release build:
# build/windows/src/platform/win32/Corvander-<version>-setup.exe, beside the
# stripped executable. Extra arguments go to CMake, for signing:
#   -DCORVANDER_SIGN_CERT=cert.pem -DCORVANDER_SIGN_KEY=key.pem [-DCORVANDER_SIGN_TIMESTAMP_URL=http://...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-windows.sh"
build="$root/build/windows"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "$@" >/dev/null
cmake --build "$build" --target installer
ls "$build"/src/platform/win32/Corvander-*-setup.exe
