#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes a fresh demo key pair for the bundled sample firmware and signs both samples with it
# (ups-fw.S19, version 2.1, the one the demo installs, and ups-fw-2.0.S19, the one before it):
# writes their .pub and .sig files, their signed manifests (.manifest and .manifest.sig: the
# sample configuration, the simulated UPS's model SIM-1, each one's version) and prints the
# key's fingerprint.
#
# The private key is a demo key: it is written (mode 0600) outside the repository, into
# KEYDIR when one is given, else into a temporary folder that is removed at the end.
#
#   tools/sign-samples.sh [KEYDIR]
# KORVAN_SIGN names the korvan-sign program (default: build/tools/korvan-sign).
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd -P)
sign=${KORVAN_SIGN:-$repo/build/tools/korvan-sign}
samples=$repo/samples

if [ ! -x "$sign" ]; then
    echo "sign-samples.sh: $sign not found; build korvan-sign or set KORVAN_SIGN" >&2
    exit 1
fi

if [ $# -ge 1 ]; then
    keydir=$(realpath -m "$1")
    case $keydir/ in
    "$repo"/*) echo "sign-samples.sh: keep the private key outside the repository" >&2; exit 1 ;;
    esac
    mkdir -p "$keydir"
else
    keydir=$(mktemp -d)
    trap 'rm -rf "$keydir"' EXIT
fi

key=$keydir/korvan-sample-signing-key.pem
rm -f "$key"
"$sign" keygen "$key" "$samples/ups-fw.pub"
cp "$samples/ups-fw.pub" "$samples/ups-fw-2.0.pub"
for firmware in ups-fw ups-fw-2.0; do
    "$sign" sign --key "$key" "$samples/$firmware.S19"
done
"$sign" manifest --key "$key" --config "$samples/IAPConfigFile.ini" --model SIM-1 --version 2.1 \
    --min-installed 2.0 "$samples/ups-fw.S19"
"$sign" manifest --key "$key" --config "$samples/IAPConfigFile.ini" --model SIM-1 --version 2.0 \
    "$samples/ups-fw-2.0.S19"
for firmware in ups-fw ups-fw-2.0; do
    "$sign" verify "$samples/$firmware.S19"
done
