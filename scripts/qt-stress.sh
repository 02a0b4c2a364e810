#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the Qt tests again and again on a loaded machine, to show that they do not pass by
# luck: scripts/qt-stress.sh [RUNS] [BUILD_DIR] (20 runs of build/ by default). Two busy
# loops keep both cores of a CI machine occupied meanwhile. Not part of ./test.
set -u
runs=${1:-20}
build=${2:-build}
tests=("$build/tests/qt/test_qt" "$build/tests/qt/test_qt_update")
for t in "${tests[@]}"; do
  [ -x "$t" ] || { echo "missing $t: build it first" >&2; exit 2; }
done

busy=()
for _ in 1 2; do
  ( while :; do :; done ) &
  busy+=($!)
done
stop_busy() { kill "${busy[@]}" 2>/dev/null; wait "${busy[@]}" 2>/dev/null; }
trap stop_busy EXIT

export QT_QPA_PLATFORM=offscreen
failed=0
for ((i = 1; i <= runs; i++)); do
  for t in "${tests[@]}"; do
    log=$(mktemp)
    if "$t" >"$log" 2>&1; then
      echo "run $i $(basename "$t"): passed"
    else
      echo "run $i $(basename "$t"): FAILED"
      tail -n 30 "$log"
      failed=$((failed + 1))
    fi
    rm -f "$log"
  done
done
echo "$((runs * ${#tests[@]} - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
