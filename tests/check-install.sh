#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What `cmake --install` lays down for the udev rule: an example under share/korvan, never a
# rule in force under a rules.d folder; and the Debian package's postrm that reloads udev's
# rules when an earlier version's rule goes.
#   tests/check-install.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 source=$2
root=$(mktemp -d "${TMPDIR:-/tmp}/korvan-install.XXXXXX")
trap 'rm -rf "$root"' EXIT

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$root/usr" >/dev/null || fail "cmake --install"
[ -f "$root/usr/share/korvan/70-korvan-ups.rules" ] || fail "no example rule in share/korvan"
found=$(find "$root" -path '*/rules.d/*')
[ -z "$found" ] || fail "a udev rule in force: $found"
[ -x "$source/packaging/debian/postrm" ] || fail "no executable packaging/debian/postrm"
grep -q 'reload-rules' "$source/packaging/debian/postrm" 2>/dev/null || fail "postrm does not reload udev's rules"

((failures == 0)) || exit 1
echo "the udev rule is an example only; postrm reloads the rules"
