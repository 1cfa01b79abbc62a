#!/usr/bin/env bash
# The whole C++ test suite under valgrind's memcheck: every test program that
# CTest runs is started through valgrind (the build's test launcher), and any
# memory error or definite/indirect leak makes valgrind exit 9, which fails the
# test. Child processes the tests start (the halbrin tool) run natively. A
# RelWithDebInfo build of its own, so reports carry file and line. The soak
# test runs fewer calls here (HALBRIN_SOAK_CALLS); every test runs.
set -euo pipefail
jobs=${HALBRIN_JOBS:-$(nproc)}
valgrind_command="$(command -v valgrind);--error-exitcode=9;--leak-check=full"
valgrind_command+=";--errors-for-leak-kinds=definite,indirect;--show-leak-kinds=definite,indirect"
valgrind_command+=";--track-origins=yes;--quiet"
cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALBRIN_BUILD_PYTHON=OFF \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=${valgrind_command}" >/dev/null
cmake --build build-valgrind -j "$jobs"
HALBRIN_SOAK_CALLS=${HALBRIN_SOAK_CALLS:-2000} \
  ctest --test-dir build-valgrind --output-on-failure -j "$jobs" --timeout 900 -LE release_only
