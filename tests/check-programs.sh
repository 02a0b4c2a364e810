#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every program answers --version with "NAME VERSION" and --help with status 0 (the dialog
# without a display too, where a plain start ends with status 1), refuses an unknown option
# with status 2, and its manual page documents exactly the options its
# --help lists (the options of korvan-sign's commands included).
#   tests/check-programs.sh VERSION MAN_SOURCE_DIR PROGRAM...
set -uo pipefail
version=$1 man_dir=$2
shift 2

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The double-dash options a text names.
long_options() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }

for program in "$@"; do
  name=$(basename "$program")
  # The dialog must answer these two without a display.
  run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@"; }

  out=$(run --version 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "$name --version: exit status $status"
  [ "$out" = "$name $version" ] || fail "$name --version printed '$out', not '$name $version'"

  help=$(run --help 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "$name --help: exit status $status"
  if [ "$name" = korvan-sign ]; then
    for command in keygen sign verify manifest fingerprint; do
      help+=$'\n'$("$program" "$command" --help 2>&1)
    done
  fi

  # Without a display the dialog says in one line what to use instead, and ends.
  if [ "$name" = korvan ]; then
    out=$(run 2>&1)
    status=$?
    [ "$status" -eq 1 ] || fail "korvan without a display: exit status $status, not 1"
    [ "$(wc -l <<<"$out")" -eq 1 ] && grep -q "needs a display.*korvan-cli" <<<"$out" ||
      fail "korvan without a display printed '$out'"
  fi

  # The dialog needs a platform before it can judge Qt's options and its own.
  QT_QPA_PLATFORM=offscreen "$program" --no-such-option >/dev/null 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "$name --no-such-option: exit status $status, not 2"

  # An empty value (a script's unset variable) is a bad argument, never the default.
  case $name in
    korvan-cli) empty_options="--port --hidraw --report --log --config --workdir --nut --file --manifest --retry-failed" ;;
    korvan) empty_options="--log --config --workdir --file --interface" ;;
    *) empty_options= ;;
  esac
  for option in $empty_options; do
    QT_QPA_PLATFORM=offscreen timeout 20 "$program" "$option" "" >/dev/null 2>&1 </dev/null
    status=$?
    [ "$status" -eq 2 ] || fail "$name $option '': exit status $status, not 2"
  done

  page=$man_dir/$name.1.scd
  if [ ! -f "$page" ]; then
    fail "$name has no manual page $page"
    continue
  fi
  documented=$(grep -oE -- '\*--[a-z][a-z0-9-]*\*' "$page" | tr -d '*' | sort -u)
  listed=$(long_options <<<"$help")
  missing=$(comm -23 <(echo "$listed") <(echo "$documented"))
  extra=$(comm -13 <(echo "$listed") <(echo "$documented"))
  [ -z "$missing" ] || fail "$name.1.scd does not document: $(echo $missing)"
  [ -z "$extra" ] || fail "$name.1.scd documents options that $name --help does not list: $(echo $extra)"
done

((failures == 0)) || exit 1
echo "all programs: --version, --help, bad options and manual pages agree"
