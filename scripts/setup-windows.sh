#!/usr/bin/env bash
# Installs the mingw-w64 cross toolchain and Wine, and builds Brotli's decoder
# for the Windows target from Debian's source package (no mingw build of it
# is packaged). The decoder lands in build/mingw-deps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

$sudo apt-get install -y -qq --no-install-recommends \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev \
  wine wine64 dpkg-dev xvfb xdotool x11-utils brotli nlohmann-json3-dev cmake ninja-build python3 \
  nsis osslsigncode openssl >/dev/null

deps="$root/build/mingw-deps"
if [ -f "$deps/lib/libbrotlidec-static.a" ]; then exit 0; fi

# Source packages need a deb-src entry: the main suite's, made from the machine's own entry.
if ! grep -rqs '^Types: deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk 'BEGIN{RS="";ORS="\n\n"} NR==1' /etc/apt/sources.list.d/debian.sources \
      | sed 's/^Types: deb$/Types: deb-src/' | $sudo tee /etc/apt/sources.list.d/corvander-deb-src.sources >/dev/null
  else
    grep '^deb ' /etc/apt/sources.list | head -n 1 | sed 's/^deb /deb-src /' \
      | $sudo tee /etc/apt/sources.list.d/corvander-deb-src.list >/dev/null
  fi
  $sudo apt-get update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq brotli >/dev/null 2>&1)
src=$(find "$work" -maxdepth 1 -type d -name 'brotli-*' | head -n 1)
mkdir -p "$work/obj" "$deps/lib" "$deps/include"
for f in "$src"/c/common/*.c "$src"/c/dec/*.c; do
  name=$(basename "$(dirname "$f")")_$(basename "$f" .c)
  x86_64-w64-mingw32-gcc-posix -O2 -I"$src/c/include" -c "$f" -o "$work/obj/$name.o"
done
x86_64-w64-mingw32-ar rcs "$deps/lib/libbrotlidec-static.a" "$work"/obj/dec_*.o
x86_64-w64-mingw32-ar rcs "$deps/lib/libbrotlicommon-static.a" "$work"/obj/common_*.o
cp -r "$src/c/include/brotli" "$deps/include/"
