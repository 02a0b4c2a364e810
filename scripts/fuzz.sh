#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (fuzz/) in the address and undefined-behaviour sanitizer tree
# (clang; KORVAN_ASAN_OPTIONS in scripts/deps.sh) and runs each one for a bounded time, as many
# targets at once as there are processors: first every input of
# fuzz/regressions/<target>/ (each must pass), then fuzzing from a copy of the seed corpus
# fuzz/corpus/<target>/. Any crash, leak, sanitizer report, broken invariant or input that
# runs longer than the per-input limit fails the run; the input is kept under
# <build>/fuzz-artifacts/<target>/ and the script says how to make it a regression case.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]      default: 60 s, every target
#   KORVAN_FUZZ_BUILD=dir   build tree (default build-asan, the sanitizer tree of ./test)
#   KORVAN_FUZZ_JOBS=n      targets fuzzed at once (default: the number of processors)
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

build=${KORVAN_FUZZ_BUILD:-build-asan}
input_timeout=${KORVAN_FUZZ_INPUT_TIMEOUT:-25}
parallel=${KORVAN_FUZZ_JOBS:-$(nproc)}
command -v clang++ >/dev/null || { echo "clang++ is missing (see scripts/deps.sh)" >&2; exit 2; }

source scripts/deps.sh
korvan_build "$build" "${KORVAN_ASAN_OPTIONS[@]}" -- "${targets[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvan-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# fuzz_one TARGET: replays and fuzzes one target; its line of the summary goes to
# $work/TARGET.summary, the exit status says whether it passed.
fuzz_one() {
  local t=$1
  local bin=$build/fuzz/$t
  local artifacts=$root/$build/fuzz-artifacts/$t
  mkdir -p "$artifacts"
  local log=$work/$t.log
  local result=ok

  # Every input that ever found a fault must keep passing.
  local regressions
  mapfile -t regressions < <(find "fuzz/regressions/$t" -type f ! -name 'README*' 2>/dev/null | sort)
  if ((${#regressions[@]})); then
    if ! "$bin" -close_fd_mask=1 -timeout="$input_timeout" "${regressions[@]}" >"$work/$t.replay" 2>&1; then
      tail -n 40 "$work/$t.replay"
      printf '%-16s %10s %7s %8s  %s\n' "$t" - - - "REGRESSION FAILED" >"$work/$t.summary"
      return 1
    fi
  fi

  local corpus=$work/corpus-$t
  mkdir -p "$corpus"
  cp -r "fuzz/corpus/$t/." "$corpus/"
  local start elapsed runs rate input
  start=$(date +%s)
  if ! "$bin" -max_total_time="$seconds" -timeout="$input_timeout" -close_fd_mask=1 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    result=FAULT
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
  printf '%-16s %10s %6ss %8s  %s\n' "$t" "${runs:-?}" "$elapsed" "${rate:-?}" "$result" >"$work/$t.summary"
  [[ $result = ok ]]
}

# Each target is one process on one processor; the others wait for a free one.
failed=0
running=0
for t in "${targets[@]}"; do
  if ((running >= parallel)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  running=$((running + 1))
done
while ((running)); do
  wait -n || failed=1
  running=$((running - 1))
done

echo
printf '%-16s %10s %7s %8s  %s\n' target runs time exec/s result
for t in "${targets[@]}"; do
  cat "$work/$t.summary" 2>/dev/null || printf '%-16s %10s %7s %8s  %s\n' "$t" - - - "DID NOT FINISH"
done
exit $failed
