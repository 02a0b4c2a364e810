#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Ansible role korvan_update, run by Debian's ansible-core against this machine (local
# connection) under four inventory names, one wave each, every host with its own simulated
# UPSes (ups-sim on pseudo-terminals): rack-a and rack-b with two good UPSes each, rack-c with
# one good and one silent UPS, rack-d with one good UPS. The role installs the package built by
# check-package.sh; rack-a and rack-b must succeed with every report fetched and valid, rack-c
# must fail (exit status 6, its reports fetched, the silent unit's saying why), and the
# roll-out must stop there: rack-d's UPS is never spoken to.
#   scripts/check-ansible.sh [BUILD_DIR]      default build-package (after check-package.sh)
# Needs root (the package is installed), ansible-core, python3-apt and python3-jsonschema.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}
debs=("$build"/korvan_*.deb)
[ -f "${debs[0]}" ] || { echo "FAILED: no package in $build (run scripts/check-package.sh first)" >&2; exit 1; }
deb=$(realpath "${debs[0]}")
sim=$(realpath "$build/sim/ups-sim")

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvan-ansible.XXXXXX")
pids=()
# The machine is left as it was found: the package the role installs goes again, and so do
# the packages apt brought in for it alone (new since now, and needed by nothing else).
installed_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
installed_before=$(installed_packages)
# dpkg-query fails for a package it has never seen: that is "not installed" too.
korvan_before=$( (dpkg-query -W -f='${db:Status-Abbrev} ${Version}' korvan 2>/dev/null || true) | awk '$1 == "ii" { print $2 }')
restore_packages() {
  if [ -n "$korvan_before" ]; then
    echo "korvan $korvan_before was installed before the roll-out; it is left as the roll-out installed it" >&2
    return
  fi
  if dpkg-query -W -f='${db:Status-Abbrev}' korvan 2>/dev/null | grep -q '^ii'; then
    dpkg --purge korvan >/dev/null
  fi
  local brought unneeded
  brought=$(comm -13 <(echo "$installed_before") <(installed_packages))
  unneeded=$(apt-get -s autoremove | awk '$1 == "Remv" { print $2 }' | sort)
  local leftover
  leftover=$(comm -12 <(echo "$brought") <(echo "$unneeded"))
  [ -z "$leftover" ] || apt-get purge -y -qq $leftover >/dev/null
}
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
  restore_packages || echo "FAILED: the packages of the roll-out could not be removed" >&2
}
trap cleanup EXIT

# start_ups NAME [ups-sim options...]: a simulated UPS whose device is $work/NAME.
start_ups() {
  local name=$1; shift
  "$sim" --record-size 16 --link "$work/$name" "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
}
start_ups rack-a-1 --exit-after-update
start_ups rack-a-2 --exit-after-update
start_ups rack-b-1 --exit-after-update
start_ups rack-b-2 --exit-after-update
start_ups rack-c-1 --exit-after-update
start_ups rack-c-2 --silent
start_ups rack-d-1 --exit-after-update
rack_d_pid=${pids[-1]}
for name in rack-a-1 rack-a-2 rack-b-1 rack-b-2 rack-c-1 rack-c-2 rack-d-1; do
  for _ in $(seq 100); do [ -L "$work/$name" ] && break; sleep 0.1; done
  [ -L "$work/$name" ] || { fail "ups-sim $name did not start: $(cat "$work/$name.out")"; exit 1; }
done

cat >"$work/inventory.yml" <<INVENTORY
ups_hosts:
  hosts:
    rack-a: {korvan_ports: ["$work/rack-a-1", "$work/rack-a-2"]}
    rack-b: {korvan_ports: ["$work/rack-b-1", "$work/rack-b-2"]}
    rack-c: {korvan_ports: ["$work/rack-c-1", "$work/rack-c-2"]}
    rack-d: {korvan_ports: ["$work/rack-d-1"]}
  vars:
    ansible_connection: local
    ansible_python_interpreter: /usr/bin/python3
    korvan_package: "$deb"
    korvan_firmware: "$PWD/samples/ups-fw.S19"
    korvan_config: "$PWD/samples/IAPConfigFile.ini"
    korvan_workdir: "$work/host/{{ inventory_hostname }}/update"
    korvan_report_root: "$work/host/reports"
    korvan_fetch_dir: "$work/fetched"
INVENTORY

status=0
ANSIBLE_ROLES_PATH=packaging/ansible/roles ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
  /usr/bin/ansible-playbook -i "$work/inventory.yml" packaging/ansible/korvan-rollout.yml >"$work/ansible.out" 2>&1 ||
  status=$?
[ "$status" -ne 0 ] || fail "the roll-out succeeded although rack-c has a silent UPS"

# summary_field HOST EXPRESSION: a value of the fetched summary, as Python prints it.
summary_field() {
  /usr/bin/python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' \
    "$work/fetched/$1/summary.json" "$2" 2>/dev/null || echo "(no summary)"
}
for host in rack-a rack-b; do
  [ "$(summary_field $host 's["exit_code"], s["succeeded"], s["failed"]')" = "(0, 2, 0)" ] ||
    fail "$host: not two units updated: $(summary_field $host 's')"
done
[ "$(summary_field rack-c 's["exit_code"], s["succeeded"], s["failed"]')" = "(6, 1, 1)" ] ||
  fail "rack-c: not one unit failed: $(summary_field rack-c 's')"
reason=$(/usr/bin/python3 -c '
import json, os, sys
folder = sys.argv[1]
for unit in json.load(open(os.path.join(folder, "summary.json")))["units"]:
    if unit["status"] != "success":
        print(json.load(open(os.path.join(folder, unit["report"])))["reason"])' "$work/fetched/rack-c" 2>/dev/null || true)
[[ $reason == *"Firmware update check ready error"* ]] || fail "rack-c's silent unit does not say why: '$reason'"
scripts/check-reports.py docs/report.schema.json "$work/fetched/rack-a" "$work/fetched/rack-b" "$work/fetched/rack-c" ||
  fail "the fetched reports do not match docs/report.schema.json"
[ ! -e "$work/fetched/rack-d" ] || fail "rack-d was updated after rack-c failed"
kill -0 "$rack_d_pid" 2>/dev/null || fail "rack-d's UPS was spoken to after rack-c failed"
grep -q 'max_fail_percentage\|NO MORE HOSTS LEFT' "$work/ansible.out" ||
  grep -q 'rack-c.*failed=1' "$work/ansible.out" || fail "ansible-playbook did not report rack-c as failed"

if ((failures)); then
  echo "--- ansible-playbook's output:" >&2
  cat "$work/ansible.out" >&2
  exit 1
fi
echo "Ansible roll-out: rack-a and rack-b updated, rack-c failed with its reports fetched, rack-d not reached"
