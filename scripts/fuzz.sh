#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 600) under AddressSanitizer
# and UndefinedBehaviorSanitizer, and prints libFuzzer's figures per target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
"$root/scripts/setup.sh" --tests
build="$root/build/fuzz-long"
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANDER_FUZZ=ON -DCORVANDER_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build "$build"
cd "$build" && ctest -R '^fuzz_' -V | grep -E 'Test #|stat::|Done [0-9]+ runs|ERROR|SUMMARY'
