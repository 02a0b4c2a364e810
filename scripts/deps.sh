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
  dpkg-dev file lintian desktop-file-utils appstream groff-base
  python3-jsonschema umockdev nut-server nut-client ansible-core python3-apt openssh-server openssh-client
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

# The options of the tree that ships: Debian's own compiler and linker flags with every
# hardening feature (lintian checks them), no build type of CMake's on top. ./test builds
# its main tree with them, so that the suite runs the very objects that go into the package.
# Line tables (-g1) instead of full debug information: the package is stripped, a backtrace
# needs no more, and full information costs a fifth of the compile time.
# Sets the array KORVAN_PACKAGE_OPTIONS; needs dpkg-buildflags (dpkg-dev).
korvan_package_options() {
  local -x DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_APPEND=-g1
  KORVAN_PACKAGE_OPTIONS=(-DCMAKE_BUILD_TYPE=None
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)")
}

# korvan_build_package DIR: the programs alone, configured without the tests (GoogleTest out
# of CMake's reach, so that nothing shipped can lean on it), built with the
# package's options, and the Debian package DIR/korvan_VERSION_ARCH.deb made from them.
# Configuring DIR with the tests afterwards (korvan_build DIR with the same options and
# -DCMAKE_DISABLE_FIND_PACKAGE_GTest=OFF) adds the tests and reuses every object.
korvan_build_package() {
  local dir=$1
  korvan_package_options
  korvan_build "$dir" "${KORVAN_PACKAGE_OPTIONS[@]}" --no-warn-unused-cli -DBUILD_TESTING=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  rm -f "$dir"/korvan_*.deb
  (cd "$dir" && cpack -G DEB >/dev/null)
}

# The sanitizer trees keep line tables only: every frame of a report still has its file and
# line, and the build takes a fifth less.
# The address and undefined-behaviour sanitizer tree, which is also the fuzzing tree: clang,
# every library with libFuzzer's coverage hooks, the fuzz targets beside the tests (./test,
# scripts/fuzz.sh).
KORVAN_ASAN_OPTIONS=(-DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG"
  -DKORVAN_SANITIZE=address -DKORVAN_FUZZ=ON -DKORVAN_BUILD_QT=OFF -DKORVAN_BUILD_BENCH=OFF)
# The thread sanitizer tree: the threaded areas (workers, cancel, the dialog's close) and the
# programs their tests start.
KORVAN_TSAN_AREAS=(platform dialog transfer serial hid)
KORVAN_TSAN_OPTIONS=(-DKORVAN_SANITIZE=thread "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  -DKORVAN_BUILD_QT=OFF -DKORVAN_BUILD_BENCH=OFF "-DKORVAN_TEST_AREAS=$(IFS=';'; echo "${KORVAN_TSAN_AREAS[*]}")")
KORVAN_TSAN_TARGETS=("${KORVAN_TSAN_AREAS[@]/#/test_}" korvan-cli ups-sim)
