#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes a screenshot of the korvan dialog under a private X server.
#   scripts/screenshot.sh OUT.png [KORVAN_BINARY]
# Builds nothing: the binary defaults to build/ui/qt/korvan. The dialog runs in a scratch
# working folder holding samples/IAPConfigFile.ini. KORVAN_ARGS adds Qt arguments (for
# example KORVAN_ARGS="-style windows"); QT_SCALE_FACTOR scales it; KORVAN_RESIZE=WxH resizes
# the window before the capture. Needs Xvfb and ImageMagick (import, identify), and
# xdotool for KORVAN_RESIZE.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: screenshot.sh OUT.png [KORVAN_BINARY]}
korvan=${2:-$root/build/ui/qt/korvan}
[ -x "$korvan" ] || { echo "screenshot.sh: $korvan is not built" >&2; exit 2; }

scratch=$(mktemp -d)
xvfb_pid=""
korvan_pid=""
cleanup() {
  [ -n "$korvan_pid" ] && kill "$korvan_pid" 2>/dev/null && wait "$korvan_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir "$scratch/work"
cp "$root/samples/IAPConfigFile.ini" "$scratch/work/"

# Xvfb picks a free display itself and writes its number to the given descriptor.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -br -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
deadline=$((SECONDS + 20))
until [ -s "$scratch/display" ]; do
  ((SECONDS < deadline)) || { echo "screenshot.sh: Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$scratch/display")"

QT_QPA_PLATFORM=xcb "$korvan" ${KORVAN_ARGS:-} --workdir "$scratch/work" >"$scratch/korvan.log" 2>&1 &
korvan_pid=$!

# The root is black; the dialog is whatever is not. Wait until two captures in a row
# show the same non-empty picture, so the dialog is fully painted.
capture_settled() {
  local previous="" deadline=$((SECONDS + 30))
  while :; do
    ((SECONDS < deadline)) || { echo "screenshot.sh: the dialog did not appear" >&2; cat "$scratch/korvan.log" >&2; exit 1; }
    kill -0 "$korvan_pid" 2>/dev/null || { echo "screenshot.sh: korvan ended early" >&2; cat "$scratch/korvan.log" >&2; exit 1; }
    import -window root -trim +repage "$scratch/shot.png" 2>/dev/null || true
    if [ -s "$scratch/shot.png" ]; then
      size=$(identify -format '%wx%h' "$scratch/shot.png")
      sum=$(md5sum <"$scratch/shot.png")
      if [ "$size" != "1x1" ] && [ "$sum" = "$previous" ] && { [ -z "${1:-}" ] || [ "$size" = "$1" ]; }; then
        break
      fi
      previous=$sum
    fi
    sleep 0.5
  done
}
capture_settled
# KORVAN_RESIZE=WxH (in device pixels) resizes the window first (needs xdotool).
if [ -n "${KORVAN_RESIZE:-}" ]; then
  xdotool search --sync --pid "$korvan_pid" --name '^DravoKorvan' windowsize %1 "${KORVAN_RESIZE%x*}" "${KORVAN_RESIZE#*x}"
  capture_settled "$KORVAN_RESIZE"
fi

mkdir -p "$(dirname "$out")"
cp "$scratch/shot.png" "$out"
echo "screenshot.sh: wrote $out ($size)"
