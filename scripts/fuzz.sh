#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (fuzz/) with clang under the address and undefined-behaviour
# sanitizers and runs each one for a bounded time: first every input of
# fuzz/regressions/<target>/ (each must pass), then fuzzing from a copy of the seed corpus
# fuzz/corpus/<target>/. Any crash, leak, sanitizer report, broken invariant or input that
# runs longer than the per-input limit fails the run; the input is kept under
# <build>/fuzz-artifacts/<target>/ and the script says how to make it a regression case.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]      default: 60 s, every target
#   KORVAN_FUZZ_BUILD=dir   build tree (default build-fuzz)
#   KORVAN_FUZZ_INPUT_TIMEOUT=s   limit for one input (default 25 s)
# Installs nothing: clang and libclang-rt-14-dev come from scripts/deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-60}
shift || true
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]" >&2
  exit 2
fi
all_targets=(fuzz_config fuzz_srecord fuzz_signature fuzz_transfer fuzz_upsdevice)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")

build=${KORVAN_FUZZ_BUILD:-build-fuzz}
input_timeout=${KORVAN_FUZZ_INPUT_TIMEOUT:-25}
command -v clang++ >/dev/null || { echo "clang++ is missing (see scripts/deps.sh)" >&2; exit 2; }

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DKORVAN_BUILD_QT=OFF -DKORVAN_BUILD_BENCH=OFF \
  -DKORVAN_FUZZ=ON >/dev/null
cmake --build "$build" --target "${targets[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvan-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

summary=()
failed=0
for t in "${targets[@]}"; do
  bin=$build/fuzz/$t
  artifacts=$root/$build/fuzz-artifacts/$t
  mkdir -p "$artifacts"
  log=$work/$t.log
  result=ok

  # Every input that ever found a fault must keep passing.
  mapfile -t regressions < <(find "fuzz/regressions/$t" -type f ! -name 'README*' 2>/dev/null | sort)
  if ((${#regressions[@]})); then
    if ! "$bin" -close_fd_mask=1 -timeout="$input_timeout" "${regressions[@]}" >"$work/$t.replay" 2>&1; then
      tail -n 40 "$work/$t.replay"
      summary+=("$(printf '%-16s %10s %7s %8s  %s' "$t" - - - "REGRESSION FAILED")")
      failed=1
      continue
    fi
  fi

  corpus=$work/corpus-$t
  mkdir -p "$corpus"
  cp -r "fuzz/corpus/$t/." "$corpus/"
  start=$(date +%s)
  if ! "$bin" -max_total_time="$seconds" -timeout="$input_timeout" -close_fd_mask=1 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    result=FAULT
    failed=1
  fi
  elapsed=$(($(date +%s) - start))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [[ $result != ok ]]; then
    grep -E '==korvan-fuzz==|ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error|SUMMARY' "$log" | head -n 20 || true
    input=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
    echo "$t: full report $artifacts/report.txt; input ${input:-(none written)}"
    cp "$log" "$artifacts/report.txt"
    [[ -n $input ]] && echo "  keep it: cp $input fuzz/regressions/$t/<what-it-found> and note it in fuzz/regressions/$t/README.md"
  fi
  summary+=("$(printf '%-16s %10s %6ss %8s  %s' "$t" "${runs:-?}" "$elapsed" "${rate:-?}" "$result")")
done

echo
printf '%-16s %10s %7s %8s  %s\n' target runs time exec/s result
printf '%s\n' "${summary[@]}"
exit $failed
