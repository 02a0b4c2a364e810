#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Ansible role korvan_update with NUT names in the inventory: NUT's own serial driver
# (nutdrv_qx, started by upsdrvctl) and upsd watch simulated UPSes on pseudo-terminals,
# configured in the scratch folder, and korvan-cli hands each port over from the driver and back.
# One wave a host:
#   nut-a: one UPS running 2.0, one already running 2.1 (the firmware's version): the first is
#          updated and proven, the second is left alone;
#   nut-b: one UPS whose new firmware does not start: not proven (exit 7), the host fails;
#   nut-c: one UPS without NUT, never reached.
# Then nut-a and nut-b again: nut-a has nothing to do (ok, not changed), nut-b fails again and
# its first run's reports stay.
#   scripts/check-ansible-nut.sh [BUILD_DIR]      default build-package (after check-package.sh)
# Needs root (the package is installed), ansible-core, python3-apt, nut-server and nut-client.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ansible-rig.sh
rig_begin "${1:-build-package}"

# A UPS in its application with a firmware whose version NUT reads from it.
in_application() { echo --firmware "$1" --rom-head 0x8000 --rom-tail 0xFFFF; }
start_ups nut-a-1 $(in_application samples/ups-fw-2.0.S19)
start_ups nut-a-2 $(in_application samples/ups-fw.S19) --exit-after-update
start_ups nut-b-1 $(in_application samples/ups-fw-2.0.S19) --no-start
start_ups nut-c-1 --exit-after-update
wait_for_ups nut-a-1 nut-a-2 nut-b-1 nut-c-1

nut=$work/nut
mkdir -p "$nut/etc" && mkdir -m 0700 "$nut/state"
nut_env=(NUT_CONFPATH="$nut/etc" NUT_STATEPATH="$nut/state")
nut_port=$(free_port)
# The driver would drop to the nut user, who may not open root's pseudo-terminals.
{
  echo "user = root"
  for ups in a1:nut-a-1 a2:nut-a-2 b1:nut-b-1; do
    printf '[ups%s]\n\tdriver = nutdrv_qx\n\tport = %s\n\tprotocol = megatec\n' "${ups%%:*}" "$(readlink "$work/${ups#*:}")"
  done
} >"$nut/etc/ups.conf"
echo "MODE=standalone" >"$nut/etc/nut.conf"
echo "LISTEN 127.0.0.1 $nut_port" >"$nut/etc/upsd.conf"
: >"$nut/etc/upsd.users"
chmod 0640 "$nut/etc"/*
# Whatever korvan-cli left stopped or started, the drivers go with the scratch folder.
rig_stop_extra() {
  env "${nut_env[@]}" /sbin/upsdrvctl stop >/dev/null 2>&1 || true
  local pid_file pid
  for pid_file in "$nut/state"/nutdrv_qx-*.pid; do
    [ -f "$pid_file" ] && read -r pid <"$pid_file" && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = nutdrv_qx ] &&
      kill -KILL "$pid"
  done
  return 0
}
env "${nut_env[@]}" /sbin/upsdrvctl start >"$nut/upsdrvctl.log" 2>&1 ||
  { fail "upsdrvctl could not start the drivers: $(cat "$nut/upsdrvctl.log")"; exit 1; }
env "${nut_env[@]}" /lib/nut/upsd -u root -F >"$nut/upsd.log" 2>&1 </dev/null &
pids+=($!)

# upsc_now UPS VARIABLE: what upsd says of it now, without upsc's note about certificates.
upsc_now() { upsc "ups$1@127.0.0.1:$nut_port" "$2" 2>/dev/null || true; }
# upsc_until UPS VARIABLE VALUE: waits at most 20 s for upsd to say so.
upsc_until() {
  for _ in $(seq 100); do [ "$(upsc_now "$1" "$2")" = "$3" ] && return 0; sleep 0.2; done
  return 1
}
for ups in a1:2.0 a2:2.1 b1:2.0; do
  upsc_until "${ups%%:*}" ups.firmware "${ups#*:}" ||
    { fail "NUT does not see ups${ups%%:*} running ${ups#*:}: $(upsc_now "${ups%%:*}" ups.firmware)"; exit 1; }
done

at() { echo "ups$1@127.0.0.1:$nut_port"; }
cat >"$work/inventory.yml" <<INVENTORY
ups_hosts:
  hosts:
    nut-a:
      korvan_ports: ["$(readlink "$work/nut-a-1")", "$(readlink "$work/nut-a-2")"]
      korvan_nut: ["$(at a1)", "$(at a2)"]
      korvan_proof_timeout: 60
    nut-b:
      korvan_ports: ["$(readlink "$work/nut-b-1")"]
      korvan_nut: "$(at b1)"
      korvan_proof_timeout: 8
    nut-c: {korvan_ports: ["$work/nut-c-1"]}
  vars:
$(common_vars)
    korvan_environment: {NUT_CONFPATH: "$nut/etc", NUT_STATEPATH: "$nut/state", KORVAN_STATE_DIR: "$work/state"}
INVENTORY

run_playbook "$work/first.ansible.out" -i "$work/inventory.yml"
[ "$playbook_status" -ne 0 ] || fail "the roll-out succeeded although nut-b's new firmware does not start"

# summary_of HOST EXPRESSION: a value of the host's oldest fetched summary, as Python prints it;
# u is its units' reports.
summary_of() {
  /usr/bin/python3 -c '
import json, os, sys
folder = sys.argv[1]
s = json.load(open(os.path.join(folder, "summary.json")))
u = [json.load(open(os.path.join(folder, unit["report"]))) for unit in s["units"]]
print(eval(sys.argv[2]))' "$(runs_of "$1" | head -n 1)" "$2" 2>/dev/null || echo "(no summary)"
}
[ "$(recap_count "$work/first.ansible.out" nut-a failed)" = 0 ] || fail "nut-a failed"
[ "$(summary_of nut-a 's["exit_code"], s["proven"], [x["unit"]["port"] for x in u], [x["version_after"] for x in u]')" = \
  "(0, 1, ['$(readlink "$work/nut-a-1")'], ['2.1'])" ] ||
  fail "nut-a: not its first UPS alone updated and proven: $(summary_of nut-a 's, u')"
kill -0 "${ups_pid[nut-a-2]}" 2>/dev/null || fail "nut-a's UPS already running 2.1 was updated"
[ "$(upsc_now a1 ups.firmware)" = 2.1 ] || fail "NUT's driver for upsa1 does not read 2.1 again: $(upsc_now a1 ups.firmware)"
[ "$(recap_count "$work/first.ansible.out" nut-b failed)" = 1 ] || fail "nut-b did not fail"
[ "$(summary_of nut-b '[(x["status"], x["exit_code"], x["verified"]) for x in u]')" = "[('unverified', 7, False)]" ] ||
  fail "nut-b: its UPS is not reported sent but not proven: $(summary_of nut-b 's, u')"
scripts/check-reports.py docs/report.schema.json $(runs_of nut-a) $(runs_of nut-b) ||
  fail "the fetched reports do not match docs/report.schema.json"
[ -z "$(recap "$work/first.ansible.out" nut-c)" ] && kill -0 "${ups_pid[nut-c-1]}" 2>/dev/null ||
  fail "nut-c was reached after nut-b failed"

# Again, after mending nothing: nut-a's UPSes both run 2.1 and are left alone; nut-b's UPS,
# left in its bootloader, is not seen by NUT, so its host fails again.
nut_b_first=$(runs_of nut-b | head -n 1)
run_playbook "$work/again.ansible.out" -i "$work/inventory.yml" --limit nut-a,nut-b
[ "$(recap_count "$work/again.ansible.out" nut-a failed)/$(recap_count "$work/again.ansible.out" nut-a changed)" = 0/0 ] ||
  fail "nut-a was not left alone the second time: $(recap "$work/again.ansible.out" nut-a)"
[ "$(runs_of nut-a | wc -l)" = 1 ] || fail "nut-a ran korvan-cli the second time"
kill -0 "${ups_pid[nut-a-2]}" 2>/dev/null || fail "nut-a's UPS already running 2.1 was updated the second time"
[ "$(recap_count "$work/again.ansible.out" nut-b failed)" = 1 ] || fail "nut-b did not fail the second time"
[ "$(runs_of nut-b | head -n 1)" = "$nut_b_first" ] && [ -f "$nut_b_first/summary.json" ] &&
  [ "$(summary_of nut-b 's["exit_code"]')" = 6 ] || fail "nut-b's first run's reports did not stay"
[ -z "$(recap "$work/again.ansible.out" nut-c)" ] || fail "nut-c was played"

rig_end "Ansible roll-out with NUT: nut-a's UPS proven and its up-to-date one left alone (also on a second run), nut-b's unproven UPS failed its host, nut-c not reached"
