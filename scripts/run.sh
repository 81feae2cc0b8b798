#!/usr/bin/env bash
# Sets up, builds and starts the Corvander client on this machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANDER_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release"
exec "$root/build/release/src/platform/gtk/corvander"
