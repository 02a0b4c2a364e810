#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the seed corpus of fuzz_signature (see its header for the input layout): a fresh
# 2048-bit demo key whose private half is thrown away, the firmware lines it signs, and
# the usual ways to get the pair wrong. Run again only to replace the seeds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus/fuzz_signature
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl genrsa -out good.key 2048 2>/dev/null
openssl genrsa -out other.key 1024 2>/dev/null
openssl rsa -in good.key -RSAPublicKey_out -out good.pub 2>/dev/null
openssl rsa -in good.key -pubout -out spki.pub 2>/dev/null
head -n 6 "$here/../samples/ups-fw.S19" | tr -d '\r' >fw-lf.S19
sed 's/$/\r/' fw-lf.S19 >fw-crlf.S19

# The signed form of a CR LF file: its LF text, then one zero byte per dropped CR.
{ cat fw-lf.S19; head -c "$(wc -l <fw-lf.S19)" /dev/zero; } >fw-crlf.form
sign() { openssl dgst -sha256 -sign "$1" "$2" | base64 -w0; }
sign good.key fw-lf.S19 >good.sig
sign good.key fw-crlf.form >crlf.sig
sign other.key fw-lf.S19 >other.sig

# seed NAME SELECTOR PUB SIG DATA
seed() {
  local pubLen sigLen
  pubLen=$(stat -c %s "$3")
  sigLen=$(stat -c %s "$4")
  {
    printf "\\x$(printf %02x "$2")"
    printf "\\x$(printf %02x $((pubLen >> 8)))\\x$(printf %02x $((pubLen & 255)))"
    printf "\\x$(printf %02x $((sigLen >> 8)))\\x$(printf %02x $((sigLen & 255)))"
    cat "$3" "$4" "$5"
  } >"$out/$1"
}
: >empty
printf 'AAAA====' >padding.sig
mkdir -p "$out"
rm -f "$out"/*
seed valid-unpinned 0 good.pub good.sig fw-lf.S19
seed valid-pinned 1 good.pub good.sig fw-lf.S19
seed valid-pin-colons 3 good.pub good.sig fw-lf.S19
seed unreadable-pin 2 good.pub good.sig fw-lf.S19
seed valid-crlf 0 good.pub crlf.sig fw-crlf.S19
seed crlf-changed-to-lf 0 good.pub crlf.sig fw-lf.S19
seed other-key-signature 0 good.pub other.sig fw-lf.S19
seed spki-key 0 spki.pub good.sig fw-lf.S19
seed empty-signature 0 good.pub empty fw-lf.S19
seed bad-padding 0 good.pub padding.sig fw-lf.S19
seed no-sig-file 4 good.pub good.sig fw-lf.S19
seed no-firmware-file 8 good.pub good.sig fw-lf.S19
ls -l "$out"
