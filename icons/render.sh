#!/usr/bin/env bash
# Renders the brand artwork from emblem.svg: the start page's logo
# (transparent) and the icon set (emblem on an opaque #080a11 square).
# Needs librsvg2-bin, imagemagick, icoutils and icnsutils.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

rsvg-convert -w 320 -h 320 "$here/emblem.svg" -o "$root/shell/logo.png"

# The icon's square: the emblem inset a little on the page's background colour.
sed -e 's|<svg [^>]*>|&<rect width="320" height="320" fill="#080a11"/><g transform="translate(16 16) scale(0.9)">|' \
    -e 's|</svg>|</g></svg>|' "$here/emblem.svg" > "$tmp/square.svg"

for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w $size -h $size "$tmp/square.svg" -o "$tmp/opaque-$size.png"
  # rsvg writes opaque images as RGB; the icon formats want RGBA (colour type 6).
  convert "$tmp/opaque-$size.png" -define png:color-type=6 "PNG32:$tmp/$size.png"
done
cp "$tmp/32.png" "$here/32x32.png"
cp "$tmp/128.png" "$here/128x128.png"
cp "$tmp/256.png" "$here/128x128@2x.png"
icotool -c -o "$here/icon.ico" \
  --raw="$tmp/16.png" --raw="$tmp/24.png" --raw="$tmp/32.png" \
  --raw="$tmp/48.png" --raw="$tmp/64.png" --raw="$tmp/256.png"
png2icns "$here/icon.icns" "$tmp/16.png" "$tmp/32.png" "$tmp/128.png" "$tmp/256.png" "$tmp/512.png" >/dev/null
