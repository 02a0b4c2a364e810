# SPDX-License-Identifier: MIT
# The libFuzzer build, folded into the address and undefined-behaviour sanitizer tree:
# included by the top-level CMakeLists after the sanitizer options and before any library is
# defined, so that every library of the tree carries libFuzzer's coverage hooks; the tests
# link them like any other object (the sanitizer runtime answers the hooks), the targets in
# fuzz/ link libFuzzer's main. Clang only.
option(KORVAN_FUZZ "Build the libFuzzer targets in fuzz/ (clang, with KORVAN_SANITIZE=address)" OFF)
if(KORVAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVAN_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(NOT KORVAN_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "KORVAN_FUZZ runs under the address and undefined-behaviour sanitizers: "
                        "configure with -DKORVAN_SANITIZE=address")
  endif()
  # -O1 after the build type's level, as libFuzzer recommends. Undefined behaviour already
  # aborts (the sanitizer options), so that libFuzzer records the input like any crash.
  add_compile_options(-fsanitize=fuzzer-no-link -O1)
endif()
