#!/usr/bin/env bash
# Release build of everything, and the whole test suite through CTest.
set -euo pipefail
jobs=$(nproc)
# Tests and the binding explicitly: scripts/example configures a new build/
# without them.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=/usr/bin/python3 \
  -DHALBRIN_BUILD_TESTS=ON -DHALBRIN_BUILD_PYTHON=ON -DHALBRIN_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
