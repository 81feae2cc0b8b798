#!/usr/bin/env bash
# Benchmarks Corvander against the bare WebKitGTK floor, chromium --app and
# surf, and runs the micro-benchmarks (bench/results.md); then a game's
# frame rate (bench/framerate.md) and the close (bench/close.md) against the
# bare engine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
"$root/scripts/setup.sh" --tests
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
  surf libbenchmark-dev libx11-dev >/dev/null

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANDER_BUILD_TESTS=OFF \
  -DCORVANDER_BENCH=ON -DCORVANDER_STAND_URL=http://127.0.0.1:47811/ov/ >/dev/null
cmake --build "$build"

"$build/bench/corvander_micro" --benchmark_min_time=0.2 --benchmark_format=console > "$build/micro.txt" 2>/dev/null

windows_size=0
if "$root/scripts/setup-windows.sh" && \
   cmake -S "$root" -B "$root/build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null && \
   cmake --build "$root/build/windows" >/dev/null; then
  windows_size=$(stat -c %s "$root/build/windows/src/platform/win32/corvander-stripped.exe")
fi

python3 "$root/bench/run.py" --rounds "$rounds" \
  --corvander "$build/src/platform/gtk/corvander" \
  --floor "$build/bench/webkitgtk_floor" \
  --start-page "$build/src/assets/index.html" --logo "$root/shell/logo.png" \
  --windows-exe-size "$windows_size" --micro "$build/micro.txt" \
  --out "$root/bench/results.md"

# A game's frame rate (a WebGL scene and a canvas-2D one) and the close,
# against the bare engine, interleaved.
(cd "$root/bench" && npm ci --no-audit --no-fund --silent)
python3 "$root/bench/framerate.py" --rounds "$rounds" \
  --corvander "$build/src/platform/gtk/corvander" --floor "$build/bench/webkitgtk_floor" \
  --out "$root/bench/framerate.md"
python3 "$root/bench/close.py" --rounds "$rounds" \
  --corvander "$build/src/platform/gtk/corvander" --floor "$build/bench/webkitgtk_floor" \
  --out "$root/bench/close.md"
