#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source, build and script file of the repository names its licence in its first lines.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=0
while IFS= read -r f; do
  case "$f" in
    samples/* | fuzz/corpus/* | fuzz/regressions/* | tests/fixtures/*) continue ;;
  esac
  if ! head -n 3 "$f" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "no SPDX-License-Identifier line: $f"
    missing=1
  fi
done < <(git ls-files --cached --others --exclude-standard \
  '*.cpp' '*.h' '*.sh' '*.py' 'CMakeLists.txt' '*.cmake' '*.rules' run test .ci/run \
  '*.in' '*.scd' '*.desktop' '*.svg' packaging/debian/postinst)
exit "$missing"
