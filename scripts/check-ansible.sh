#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Ansible role korvan_update, run by Debian's ansible-core against this machine under
# several inventory names, every host with its own simulated UPSes (ups-sim on
# pseudo-terminals).
# The roll-out, one wave a host: rack-a (reached over SSH, see scripts/ansible-rig.sh) and
# rack-b with two good UPSes each, rack-c with one good and one silent UPS, rack-d with one good
# UPS. rack-a and rack-b must succeed with every report fetched and valid, rack-c must fail
# (exit status 6, its reports fetched, the silent unit's saying why), and the roll-out must stop
# there: rack-d's UPS is never spoken to.
# Check mode, after it: a host with a good UPS and one whose port does not exist; the second
# fails, and neither UPS receives a byte.
#   scripts/check-ansible.sh [BUILD_DIR]      default build-package (after check-package.sh)
# Needs root (the package is installed), ansible-core, python3-apt, python3-jsonschema and
# openssh-server.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ansible-rig.sh
rig_begin "${1:-build-package}"
start_sshd

start_ups rack-a-1 --exit-after-update
start_ups rack-a-2 --exit-after-update
start_ups rack-b-1 --exit-after-update
start_ups rack-b-2 --exit-after-update
start_ups rack-c-1 --exit-after-update
start_ups rack-c-2 --silent
start_ups rack-d-1 --exit-after-update
start_ups check-1 --exit-after-update
wait_for_ups rack-a-1 rack-a-2 rack-b-1 rack-b-2 rack-c-1 rack-c-2 rack-d-1 check-1

cat >"$work/inventory.yml" <<INVENTORY
ups_hosts:
  hosts:
    rack-a:
      korvan_ports: ["$work/rack-a-1", "$work/rack-a-2"]
      $ssh_host_vars
    rack-b: {korvan_ports: ["$work/rack-b-1", "$work/rack-b-2"]}
    rack-c: {korvan_ports: ["$work/rack-c-1", "$work/rack-c-2"]}
    rack-d: {korvan_ports: ["$work/rack-d-1"]}
  vars:
$(common_vars)
    korvan_environment: {KORVAN_STATE_DIR: "$work/state"}
INVENTORY

run_playbook "$work/rollout.ansible.out" -i "$work/inventory.yml"
[ "$playbook_status" -ne 0 ] || fail "the roll-out succeeded although rack-c has a silent UPS"

# summary_field HOST EXPRESSION: a value of the host's one fetched summary, as Python prints it.
summary_field() {
  local runs
  mapfile -t runs < <(runs_of "$1")
  [ ${#runs[@]} -eq 1 ] || { echo "(${#runs[@]} runs fetched)"; return; }
  /usr/bin/python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' \
    "${runs[0]}/summary.json" "$2" 2>/dev/null || echo "(no summary)"
}
# rack-a, over SSH, installed the package from its copy on the host: the controller's folder is
# not there.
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
        print(json.load(open(os.path.join(folder, unit["report"])))["reason"])' "$(runs_of rack-c)" 2>/dev/null || true)
[[ $reason == *"Firmware update check ready error"* ]] || fail "rack-c's silent unit does not say why: '$reason'"
scripts/check-reports.py docs/report.schema.json $(runs_of rack-a) $(runs_of rack-b) $(runs_of rack-c) ||
  fail "the fetched reports do not match docs/report.schema.json"
[ ! -e "$work/fetched/rack-d" ] || fail "rack-d was updated after rack-c failed"
kill -0 "${ups_pid[rack-d-1]}" 2>/dev/null || fail "rack-d's UPS was spoken to after rack-c failed"
[ "$(recap_count "$work/rollout.ansible.out" rack-c failed)" = 1 ] || fail "ansible-playbook did not report rack-c as failed"
[ -z "$(recap "$work/rollout.ansible.out" rack-d)" ] || fail "rack-d was played after rack-c failed"

# Check mode asks korvan-cli --check for real: a port that does not exist fails its host, and
# a good host's UPS receives nothing (an update would end its ups-sim).
cat >"$work/check.yml" <<INVENTORY
ups_hosts:
  hosts:
    check-good: {korvan_ports: ["$work/check-1"]}
    check-missing: {korvan_ports: ["$work/no-such-port"]}
  vars:
$(common_vars)
    korvan_environment: {KORVAN_STATE_DIR: "$work/state"}
INVENTORY
run_playbook "$work/check.ansible.out" -i "$work/check.yml" --check
[ "$playbook_status" -ne 0 ] || fail "check mode passed a port that does not exist"
[ "$(recap_count "$work/check.ansible.out" check-good failed)" = 0 ] || fail "check mode failed the good host"
[ "$(recap_count "$work/check.ansible.out" check-missing failed)" = 1 ] || fail "check mode did not fail the missing port"
grep -q "korvan-cli --check exited 4" "$work/check.ansible.out" || fail "check mode does not say why the port failed"
kill -0 "${ups_pid[check-1]}" 2>/dev/null || fail "check mode sent an update to check-good's UPS"
[ ! -e "$work/fetched/check-good" ] && [ ! -e "$work/host/reports/check-good" ] || fail "check mode left reports behind"
[ -z "$(ls -A "$work/tmp")" ] || fail "check mode left its working folder behind"

# The example inventory as written: it parses, and each host names one NUT UPS for all its units
# or one a unit.
/usr/bin/ansible-inventory -i packaging/ansible/inventory.example.yml --list 2>"$work/example.err" | /usr/bin/python3 -c '
import json, sys
hostvars = json.load(sys.stdin)["_meta"]["hostvars"]
assert len(hostvars) == 2, hostvars
for name, v in hostvars.items():
    units = len(v.get("korvan_ports", [])) + len(v.get("korvan_hidraws", []))
    nut = v.get("korvan_nut", [])
    assert units > 0 and len([nut] if isinstance(nut, str) else nut) in (1, units), name
    assert v["korvan_firmware"].endswith(".S19") and v["korvan_config"], name' ||
  fail "packaging/ansible/inventory.example.yml does not give each host its units and NUT names: $(cat "$work/example.err")"

rig_end "Ansible roll-out: rack-a (over SSH) and rack-b updated, rack-c failed with its reports fetched, rack-d not reached; check mode failed the missing port and sent nothing"
