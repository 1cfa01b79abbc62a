#!/usr/bin/env bash
# Every fuzz target for 30 seconds (HALBRIN_FUZZ_SMOKE_SECONDS), all at once, in
# the clang libFuzzer build with ASan and UBSan; then the seed corpora and the
# saved fault inputs once more through libFuzzer, as CTest tests. Any crash,
# leak, sanitizer report or failed check fails the stage.
set -euo pipefail
bash scripts/fuzz "${HALBRIN_FUZZ_SMOKE_SECONDS:-30}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "${HALBRIN_FUZZ_BUILD:-build-fuzz}" --output-on-failure -L fuzz
