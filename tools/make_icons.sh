#!/bin/sh
# Draws icons/ from the logo's artwork (scripts/make-logo.py, needs python3-cairo), so the 256-pixel icon is
# the page logo itself. Run by hand when the artwork changes; the PNGs are committed.
set -eu
cd "$(dirname "$0")/.."
for size in 16 24 32 48 64 128 256; do
  /usr/bin/python3 scripts/make-logo.py "icons/${size}x${size}.png" "$size"
done
cp icons/256x256.png icons/128x128@2x.png
cmp -s icons/256x256.png ui/logo.png || echo "note: ui/logo.png differs from icons/256x256.png" >&2
