#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Draws the application icon (res/korvan.png, 64x64): a UPS cabinet with its display and a
# lightning bolt. Needs ImageMagick; the PNG is committed, so builds do not run this.
set -euo pipefail
cd "$(dirname "$0")/.."
convert -size 64x64 xc:none \
  -fill '#24466e' -stroke '#10233a' -strokewidth 2 -draw 'roundrectangle 6,3 57,60 7,7' \
  -fill '#9fd8a8' -strokewidth 1 -draw 'roundrectangle 13,9 50,19 2,2' \
  -fill '#2f7d3b' -stroke none -draw 'rectangle 16,12 37,16' \
  -fill '#ffcc33' -stroke '#7a5a00' -strokewidth 1.5 \
  -draw 'polygon 36,24 20,44 30,44 26,58 44,36 34,36 40,24' \
  png32:res/korvan.png
