#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job on the bundled simulator and sample: update the signed sample firmware into
# a simulated UPS, then compare the UPS's flash with the firmware.
#   scripts/demo.sh [--usb] [--cli]
# RS232 by default: ups-sim on a pseudo-terminal mapped to COM1, running the sample's
# version 2.0 before the update; its version is asked before and after, as a monitoring
# program asks it. --usb uses the simulated HID bus instead. The dialog is used when a
# display is present, unless --cli is given.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
link=COM1
face=auto
for arg in "$@"; do
  case "$arg" in
    --usb) link=USB ;;
    --cli) face=cli ;;
    *) echo "usage: $0 [--usb] [--cli]" >&2; exit 2 ;;
  esac
done
if [ "$face" = auto ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/ui/qt/korvan" ]; then face=dialog; else face=cli; fi
fi

demo=demo
rm -rf "$demo"
mkdir -p "$demo"
cp samples/IAPConfigFile.ini samples/ups-fw.S19 samples/ups-fw.pub samples/ups-fw.sig samples/ups-fw.manifest \
  samples/ups-fw.manifest.sig "$demo/"
firmware="$PWD/$demo/ups-fw.S19"
# The sample's manifest is required, as a fleet's configuration would require it: it names the
# sample configuration's device sections, so the [PORTS] added below leave it valid.
printf '\n[SECURITY]\nREQUIREMANIFEST=1\n' >>"$demo/IAPConfigFile.ini"

sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT

# The demo device's flash: from ROMHEAD to ROMTAIL.
range_begin=0x8000
range_end=0x10000

# The version the UPS's application reports to the Megatec query "I" at COMMUNICATBDRATE
# (2400 in the sample configuration): the ten characters after company and model.
ups_version() {
  local answer="" try
  for try in 1 2 3; do
    exec 4<>"$slave"
    stty -F "$slave" 2400 cs8 -cstopb -parenb raw -echo clocal 2>/dev/null
    printf 'I\r' >&4
    IFS= read -r -t 2 -d $'\r' answer <&4 || true
    exec 4>&-
    [ "${#answer}" -ge 38 ] && break
  done
  if [ "${#answer}" -ge 38 ]; then printf '%s\n' "${answer:28:10}" | sed 's/ *$//'; else echo "(no answer)"; fi
}

if [ "$link" = COM1 ]; then
  fifo="$demo/ups-sim.out"
  "$build/sim/ups-sim" --record-size 16 --firmware samples/ups-fw-2.0.S19 --rom-head "$range_begin" \
    --rom-tail 0xFFFF --dump "$demo/flash.bin" --dump-format bin --dump-range "$range_begin:$range_end" >"$fifo" &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$fifo" ] && break; sleep 0.05; done
  slave=$(head -n 1 "$fifo")
  [ -n "$slave" ] || { echo "ups-sim did not start" >&2; exit 1; }
  printf '\n[PORTS]\nCOM1=%s\n' "$slave" >>"$demo/IAPConfigFile.ini"
  echo "Simulated UPS on $slave (COM1)"
  echo "UPS firmware version before the update: $(ups_version)"
fi

status=0
if [ "$face" = dialog ]; then
  # The dialog ends when the update has ended (after its closing box), with korvan-cli's status.
  simulate=()
  [ "$link" = USB ] && simulate=(--simulate-ups="dump=$PWD/$demo/flash.bin")
  (cd "$demo" && "../$build/ui/qt/korvan" --file "$firmware" --interface "$link" --update "${simulate[@]}") ||
    status=$?
else
  if [ "$link" = USB ]; then
    "$build/cli/korvan-cli" --workdir "$demo" --interface USB --simulate-ups="dump=$PWD/$demo/flash.bin" \
      --file "$firmware" || status=$?
  else
    "$build/cli/korvan-cli" --workdir "$demo" --interface COM1 --file "$firmware" || status=$?
  fi
fi

if [ -n "$sim_pid" ]; then
  # The UPS restarts into its new firmware once it has the end frame.
  [ "$status" -eq 0 ] && echo "UPS firmware version after the update: $(ups_version)"
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" || true
  sim_pid=""
fi
[ "$status" -eq 0 ] || { echo "Update failed (exit status $status)"; exit "$status"; }

srec_cat "$firmware" -motorola -crop "$range_begin" "$range_end" -fill 0xFF "$range_begin" "$range_end" \
  -offset "-$range_begin" -o "$demo/expected.bin" -binary
if cmp -s "$demo/expected.bin" "$demo/flash.bin"; then
  echo "Flash comparison passed: the simulated UPS holds the sample firmware ($range_begin..$range_end)."
else
  echo "Flash comparison FAILED: see $demo/expected.bin and $demo/flash.bin" >&2
  exit 1
fi
