#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, the start page in
# headless Chromium, and the Linux client end to end under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
(cd "$root/tests/page" && npm ci --no-audit --no-fund --silent)
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANDER_STAND_URL=http://127.0.0.1:47801/ov/ >/dev/null
cmake --build "$build"
cd "$build" && ctest --output-on-failure "$@"
