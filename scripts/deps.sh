# SPDX-License-Identifier: MIT
# Debian packages the build, the demo and the tests need. Sourced by ./run and ./test.

# Building the programs (with their manual pages) and running the demo (./run).
KORVAN_RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config scdoc
  qt6-base-dev libgl-dev libxkbcommon-dev fonts-dejavu-core fonts-liberation2
  libssl-dev libcli11-dev libudev-dev libupsclient-dev nlohmann-json3-dev
  srecord
)
# Besides those, for the tests, the benchmarks, fuzzing and the package check (./test).
KORVAN_TEST_PACKAGES=(
  openssl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth
  dpkg-dev file lintian desktop-file-utils appstream
  python3-jsonschema umockdev nut-server nut-client ansible-core python3-apt
)

# korvan_install_deps [run|test]: installs what is missing of the run list, or of both lists
# (the default).
korvan_install_deps() {
  local wanted=("${KORVAN_RUN_PACKAGES[@]}")
  [ "${1:-test}" = run ] || wanted+=("${KORVAN_TEST_PACKAGES[@]}")
  local missing=()
  for p in "${wanted[@]}"; do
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
# The tests are built unless the options say -DBUILD_TESTING=OFF.
korvan_build() {
  local dir=$1; shift
  local options=(-DBUILD_TESTING=ON) targets=()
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
