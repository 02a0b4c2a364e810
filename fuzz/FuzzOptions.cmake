# SPDX-License-Identifier: MIT
# The libFuzzer build. Included by the top-level CMakeLists before any library is
# defined, so that every library of the tree carries libFuzzer's coverage hooks and the
# address and undefined-behaviour sanitizers; the targets in this folder then link
# libFuzzer's main. Clang only.
option(KORVAN_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
if(KORVAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVAN_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(NOT KORVAN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KORVAN_FUZZ brings its own sanitizers; leave KORVAN_SANITIZE empty")
  endif()
  # Undefined behaviour aborts, so that libFuzzer records the input like any crash.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined)
endif()
