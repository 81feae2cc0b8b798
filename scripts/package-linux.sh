#!/usr/bin/env bash
# Makes the Debian package from a release build (the real stand address):
# build/package/corvander_<version>_amd64.deb. --no-setup skips installing
# the build's packages (the test command has already done it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "${1:-}" = "--no-setup" ] || "$root/scripts/setup.sh" --tests
build="$root/build/package"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANDER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/corvander_*.deb
