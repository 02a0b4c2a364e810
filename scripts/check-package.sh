#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package from a tree configured without the tests (BUILD_TESTING=OFF,
# with GoogleTest out of CMake's reach) and with Debian's hardening flags
# (korvan_build_package in scripts/deps.sh), and checks it: the files it holds, its version,
# lintian, the desktop entry and the AppStream metadata; then, from the package unpacked into
# a scratch root: every program's --version (the dialog's without a display) and a whole
# update of the sample firmware into ups-sim over a pseudo-terminal, the simulated flash
# compared with the firmware.
#   scripts/check-package.sh [BUILD_DIR]            default build-package
#   scripts/check-package.sh --packed BUILD_DIR     checks the package that korvan_build_package
#                                                   already made there (./test's main tree)
# Needs dpkg-dev, file, lintian, desktop-file-utils, appstream and srecord (scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
packed=0
if [ "${1:-}" = --packed ]; then
  packed=1
  shift
  [ $# -eq 1 ] || { echo "usage: scripts/check-package.sh [--packed] [BUILD_DIR]" >&2; exit 2; }
fi
build=${1:-build-package}

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

((packed)) || korvan_build_package "$build"
debs=("$build"/korvan_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAILED: cpack made no package" >&2; exit 1; }
deb=${debs[0]}
echo "package: $deb"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvan-package.XXXXXX")
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# What the package holds: exactly these files, nothing from the build or the tests.
id=org.korvan.Korvan
expected=(
  ./usr/bin/korvan ./usr/bin/korvan-cli ./usr/bin/korvan-sign ./usr/bin/ups-sim
  ./usr/share/korvan/70-korvan-ups.rules
  "./usr/share/applications/$id.desktop" "./usr/share/metainfo/$id.metainfo.xml"
  "./usr/share/icons/hicolor/scalable/apps/$id.svg"
  ./usr/share/doc/korvan/changelog.gz ./usr/share/doc/korvan/copyright ./usr/share/doc/korvan/events.schema.json
  ./usr/share/doc/korvan/report.schema.json ./usr/share/doc/korvan/devices.schema.json
  ./usr/share/doc/korvan/doctor.schema.json
  ./usr/share/doc/korvan/manifest.schema.json ./usr/share/doc/korvan/plan.schema.json
  ./usr/share/doc/korvan/status.schema.json
  ./usr/share/doc/korvan/history.schema.json
  ./usr/share/korvan/samples/IAPConfigFile.ini ./usr/share/korvan/samples/ups-fw.S19
  ./usr/share/korvan/samples/ups-fw.pub ./usr/share/korvan/samples/ups-fw.sig
  ./usr/share/korvan/samples/ups-fw-2.0.S19 ./usr/share/korvan/samples/ups-fw-2.0.pub
  ./usr/share/korvan/samples/ups-fw-2.0.sig
  ./usr/share/korvan/samples/ups-fw.manifest ./usr/share/korvan/samples/ups-fw.manifest.sig
  ./usr/share/korvan/samples/ups-fw-2.0.manifest ./usr/share/korvan/samples/ups-fw-2.0.manifest.sig
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for program in korvan korvan-cli korvan-sign ups-sim; do
  expected+=("./usr/share/man/man1/$program.1.gz")
done
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sort >"$work/files"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
if ! diff -u "$work/expected" "$work/files"; then
  fail "the package's files differ from the list above (- missing, + unexpected)"
fi
# Owned by root, programs 0755, everything else 0644, directories 0755.
awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x") ||
     ($1 ~ /^-/ && $6 ~ /\/bin\// && $1 != "-rwxr-xr-x") ||
     ($1 ~ /^-/ && $6 !~ /\/bin\// && $1 != "-rw-r--r--")' "$work/contents" >"$work/modes"
[ -s "$work/modes" ] && { cat "$work/modes"; fail "owners or modes above"; }
# No udev rule in force: none under a rules folder; the maintainer scripts reload udev's rules
# after an upgrade or a removal, so that one installed by an earlier version goes.
grep -q '/udev/rules.d/' "$work/files" && fail "the package puts a udev rule in force"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
for script in postinst postrm; do
  grep -qx "./$script" <<<"$control" || fail "the package has no $script"
done

# One version: the project's, in the package, its changelog and its AppStream release.
version=$(sed -n 's/^project(korvan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(dpkg-deb -f "$deb" Package)" = korvan ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), project $version"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks the Qt libraries: $(dpkg-deb -f "$deb" Depends)"

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
zcat "$usr/share/doc/korvan/changelog.gz" | head -n 1 | grep -q "^korvan ($version) " ||
  fail "the changelog's latest entry is not $version"
grep -q "<release version=\"$version\"" "$usr/share/metainfo/$id.metainfo.xml" ||
  fail "the AppStream metadata has no release $version"

echo "=== lintian"
if ! lintian --fail-on error,warning "$deb"; then
  fail "lintian"
fi
echo "=== desktop-file-validate, appstreamcli"
desktop-file-validate "$usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

echo "=== the unpacked programs"
for program in korvan korvan-cli korvan-sign ups-sim; do
  # The dialog must answer without a display.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/$program" --version) ||
    fail "$program --version: exit status $?"
  [ "$out" = "$program $version" ] || fail "$program --version printed '$out'"
done

# A whole update over RS232: the unpacked ups-sim on a pseudo-terminal as COM1, the
# unpacked korvan-cli, the unpacked sample firmware.
demo=$work/demo
mkdir "$demo"
cp "$usr/share/korvan/samples/"* "$demo/"
chmod u+w "$demo"/*
range_begin=0x8000 # ROMHEAD..ROMTAIL of the sample configuration
range_end=0x10000
mkfifo "$work/sim.out"
"$usr/bin/ups-sim" --record-size 16 --exit-after-update --dump "$demo/flash.bin" --dump-format bin \
  --dump-range "$range_begin:$range_end" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
exec 3<"$work/sim.out"
slave=""
read -r -t 20 slave <&3 || true
if [ -z "$slave" ]; then
  fail "ups-sim did not start: $(cat "$work/sim.err")"
else
  printf '\n[PORTS]\nCOM1=%s\n' "$slave" >>"$demo/IAPConfigFile.ini"
  status=0
  timeout 300 "$usr/bin/korvan-cli" --workdir "$demo" --interface COM1 --file "$demo/ups-fw.S19" >"$work/cli.out" 2>&1 ||
    status=$?
  wait "$sim_pid" || true
  sim_pid=""
  if [ "$status" -ne 0 ] || ! grep -qx "UPS firmware update successful!" "$work/cli.out"; then
    tail -n 20 "$work/cli.out"
    fail "the update from the unpacked package (korvan-cli exit status $status)"
  else
    srec_cat "$demo/ups-fw.S19" -motorola -crop "$range_begin" "$range_end" \
      -fill 0xFF "$range_begin" "$range_end" -offset "-$range_begin" -o "$demo/expected.bin" -binary
    if cmp -s "$demo/expected.bin" "$demo/flash.bin"; then
      echo "update from the unpacked package: the simulated UPS holds the sample firmware"
    else
      fail "the simulated flash differs from the sample firmware"
    fi
  fi
fi
exec 3<&-

if ((failures)); then
  echo "package check: $failures failure(s)" >&2
  exit 1
fi
echo "package check passed: $deb"
