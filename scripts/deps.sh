# SPDX-License-Identifier: MIT
# Debian packages the build, the tests and the demo need. Sourced by ./run and ./test.
KORVAN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev libxkbcommon-dev
  libssl-dev openssl libcli11-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  srecord xvfb xauth fonts-dejavu-core fonts-liberation2
  clang libclang-rt-14-dev
)

korvan_install_deps() {
  local missing=()
  for p in "${KORVAN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# Configure and build one tree: korvan_build DIR [cmake options...] [-- targets...]
korvan_build() {
  local dir=$1; shift
  local options=() targets=()
  while (($#)); do
    if [ "$1" = -- ]; then shift; targets=("$@"); break; fi
    options+=("$1"); shift
  done
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
  if ((${#targets[@]})); then
    cmake --build "$dir" --target "${targets[@]}"
  else
    cmake --build "$dir"
  fi
}
