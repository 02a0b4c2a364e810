#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Draws the application icon's PNGs (res/icons/korvan-N.png, the sizes the desktop's hicolor
# theme asks for) from its source, res/icons/korvan.svg. Needs rsvg-convert (Debian package
# librsvg2-bin). The PNGs are committed, so builds do not run this: run it after changing
# the SVG.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || { echo "make-icon.sh: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 2; }
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png res/icons/korvan.svg -o "res/icons/korvan-$size.png"
done
