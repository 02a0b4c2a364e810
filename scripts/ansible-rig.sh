# SPDX-License-Identifier: MIT
# What the Ansible checks share, sourced by scripts/check-ansible.sh and
# scripts/check-ansible-nut.sh: a scratch folder, the package and the sample firmware in a
# controller's folder of their own, simulated UPSes, an SSH server on this machine for a host
# whose connection is not local, ansible-playbook run with everything it writes kept in the
# scratch folder, and the machine left as it was found.
#   rig_begin BUILD_DIR    after set -euo pipefail and cd to the source tree
# Needs root (the package is installed), ansible-core, python3-apt and openssh-server.

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# rig_begin BUILD_DIR: sets deb, sim, work, controller and the cleanup.
rig_begin() {
  local build=$1
  local debs=("$build"/korvan_*.deb)
  [ -f "${debs[0]}" ] || { echo "FAILED: no package in $build (run scripts/check-package.sh first)" >&2; exit 1; }
  sim=$(realpath "$build/sim/ups-sim")
  sign=$(realpath "$build/tools/korvan-sign")
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvan-ansible.XXXXXX")
  pids=()
  made_run_sshd=0
  remember_packages
  trap rig_cleanup EXIT
  # The controller's files: the SSH host does not see this folder (see start_sshd), so a task
  # that reads a controller's path on the host fails there as it would on a real one.
  controller=$work/controller
  mkdir -p "$controller"
  cp "${debs[0]}" "$controller/"
  deb=$controller/$(basename "${debs[0]}")
  cp samples/IAPConfigFile.ini "$controller/"
  make_firmware "$controller/ups-fw.S19"
}

# make_firmware FILE: the sample firmware (version 2.1) cut to the page that holds its version
# and its last page: 38 frames instead of 1030, an update of seconds. Signed with a key made
# here, with its manifest for the sample configuration and the simulated UPS (SIM-1, over 2.0).
make_firmware() {
  local firmware=$1 stem=${1%.*}
  awk '!/^S1/ || substr($0, 5, 4) < "8200" || substr($0, 5, 4) >= "FE00"' samples/ups-fw.S19 >"$firmware"
  "$sign" keygen "$work/signing-key.pem" "$stem.pub" >/dev/null
  "$sign" sign --key "$work/signing-key.pem" "$firmware" >/dev/null
  "$sign" manifest --key "$work/signing-key.pem" --config samples/IAPConfigFile.ini --model SIM-1 \
    --version 2.1 --min-installed 2.0 "$firmware" >/dev/null
}

# The machine is left as it was found: the package the role installs goes again, and so do
# the packages apt brought in for it alone (new since now, and needed by nothing else).
installed_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
remember_packages() {
  installed_before=$(installed_packages)
  # dpkg-query fails for a package it has never seen: that is "not installed" too.
  korvan_before=$( (dpkg-query -W -f='${db:Status-Abbrev} ${Version}' korvan 2>/dev/null || true) | awk '$1 == "ii" { print $2 }')
}
restore_packages() {
  if [ -n "$korvan_before" ]; then
    echo "korvan $korvan_before was installed before the roll-out; it is left as the roll-out installed it" >&2
    return
  fi
  if dpkg-query -W -f='${db:Status-Abbrev}' korvan 2>/dev/null | grep -q '^ii'; then
    dpkg --purge korvan >/dev/null
  fi
  local brought unneeded leftover
  brought=$(comm -13 <(echo "$installed_before") <(installed_packages))
  unneeded=$(apt-get -s autoremove | awk '$1 == "Remv" { print $2 }' | sort)
  leftover=$(comm -12 <(echo "$brought") <(echo "$unneeded"))
  [ -z "$leftover" ] || apt-get purge -y -qq $leftover >/dev/null
}
rig_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  if declare -F rig_stop_extra >/dev/null; then rig_stop_extra; fi
  ((made_run_sshd)) && rmdir /run/sshd 2>/dev/null
  rm -rf "$work"
  restore_packages || echo "FAILED: the packages of the roll-out could not be removed" >&2
}

# start_ups NAME [ups-sim options...]: a simulated UPS whose device is $work/NAME, at the speed of
# the pseudo-terminal rather than of its serial line (the line is not what is checked); its PID in
# ups_pid[NAME].
declare -A ups_pid
start_ups() {
  local name=$1; shift
  "$sim" --record-size 16 --no-pace --link "$work/$name" "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  ups_pid[$name]=$!
}
# wait_for_ups NAME...: their devices are there.
wait_for_ups() {
  local name
  for name in "$@"; do
    for _ in $(seq 100); do [ -L "$work/$name" ] && break; sleep 0.1; done
    [ -L "$work/$name" ] || { fail "ups-sim $name did not start: $(cat "$work/$name.out")"; exit 1; }
  done
}

free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# start_sshd: an SSH server on a free port of 127.0.0.1 that lets root in with a key of the
# scratch folder only, with its own host key and configuration; the system's SSH configuration
# is neither read nor changed. It runs in a mount namespace of its own where the controller's
# folder is an empty one. Sets ssh_host_vars, the inventory variables of a host reached by it.
start_sshd() {
  local ssh=$work/ssh port
  mkdir -m 0700 "$ssh"
  ssh-keygen -q -t ed25519 -N '' -C korvan-check-host -f "$ssh/host_key"
  ssh-keygen -q -t ed25519 -N '' -C korvan-check-client -f "$ssh/client_key"
  cp "$ssh/client_key.pub" "$ssh/authorized_keys"
  port=$(free_port)
  echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$ssh/host_key.pub")" >"$ssh/known_hosts"
  # StrictModes would refuse keys under /tmp, which others may write to; this folder is 0700.
  cat >"$ssh/sshd_config" <<SSHD
ListenAddress 127.0.0.1
Port $port
HostKey $ssh/host_key
PidFile $ssh/sshd.pid
AuthorizedKeysFile $ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
SSHD
  # sshd insists on its privilege separation folder, which only its package's service makes.
  if [ ! -d /run/sshd ]; then mkdir -m 0755 /run/sshd; made_run_sshd=1; fi
  unshare --mount --propagation private /bin/sh -c \
    'mount -t tmpfs -o mode=0700 korvan-controller "$1" && exec /usr/sbin/sshd -D -e -f "$2"' \
    sh "$controller" "$ssh/sshd_config" >"$ssh/sshd.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q 'Server listening' "$ssh/sshd.log" && break; sleep 0.1; done
  grep -q 'Server listening' "$ssh/sshd.log" || { fail "sshd did not start: $(cat "$ssh/sshd.log")"; exit 1; }
  # One variable a line, for a host's mapping in an inventory, indented by six.
  ssh_host_vars="ansible_connection: ssh
      ansible_host: 127.0.0.1
      ansible_port: $port
      ansible_user: root
      ansible_ssh_private_key_file: $ssh/client_key
      ansible_ssh_common_args: '-o UserKnownHostsFile=$ssh/known_hosts -o StrictHostKeyChecking=yes'"
}


# The variables every inventory of these checks shares.
common_vars() {
  cat <<VARS
    ansible_connection: local
    ansible_python_interpreter: /usr/bin/python3
    korvan_package: "$deb"
    korvan_firmware: "$controller/ups-fw.S19"
    korvan_config: "$controller/IAPConfigFile.ini"
    korvan_workdir: "$work/host/{{ inventory_hostname }}/update"
    korvan_report_root: "$work/host/reports"
    korvan_fetch_dir: "$work/fetched"
    korvan_poll_interval: 1
VARS
}

# run_playbook OUTPUT [ansible-playbook options...]: its exit status in playbook_status.
run_playbook() {
  local output=$1; shift
  playbook_status=0
  mkdir -p "$work/tmp"
  TMPDIR="$work/tmp" ANSIBLE_PIPELINING=1 ANSIBLE_ROLES_PATH=packaging/ansible/roles ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
    ANSIBLE_HOME="$work/ansible" ANSIBLE_LOCAL_TEMP="$work/ansible/tmp" ANSIBLE_REMOTE_TEMP="$work/ansible/remote" \
    ANSIBLE_ASYNC_DIR="$work/ansible/async" ANSIBLE_SSH_CONTROL_PATH_DIR="$work/ansible/cp" \
    /usr/bin/ansible-playbook "$@" packaging/ansible/korvan-rollout.yml >"$output" 2>&1 || playbook_status=$?
}

# recap OUTPUT HOST: the host's counts in the play's recap ("ok=9 changed=0 ... failed=0 ..."),
# or nothing when the host was never played.
recap() { awk -v host="$2" '$1 == host && $2 == ":" { $1 = $2 = ""; print substr($0, 3) }' "$1"; }
# recap_count OUTPUT HOST NAME: one count of it.
recap_count() { recap "$1" "$2" | tr ' ' '\n' | awk -F= -v name="$3" '$1 == name { print $2 }'; }

# runs_of HOST: the host's fetched run folders, oldest first.
runs_of() { find "$work/fetched/$1" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | sort; }

# rig_end WHAT: the verdict, with ansible-playbook's outputs when anything failed.
rig_end() {
  if ((failures)); then
    local output
    for output in "$work"/*.ansible.out; do
      echo "--- $(basename "$output")" >&2
      cat "$output" >&2
    done
    exit 1
  fi
  echo "$1"
}
