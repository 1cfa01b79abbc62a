#!/usr/bin/env bash
# The 32-bit Windows build: libqv.dll, libzel.dll and halbrin.dll cross-built
# with MinGW-w64 (cmake/mingw-i686.cmake), their exports, imports and the
# module's version stamp checked by tools/pecheck.py, and the runtime's and the
# module's tests run under wine, headless. One wine prefix, in build-win/,
# started once and kept up for the build (test discovery runs the test
# programs) and the tests, then shut down.
set -euo pipefail
jobs=$(nproc)
if ((jobs > 8)); then jobs=8; fi
build=build-win

export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all                      # no fixme/err chatter on stderr
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko install prompts
mkdir -p "$WINEPREFIX"
# A server left over from an earlier run of this prefix would refuse -p.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true; wineserver -w' EXIT
if ! wineboot -i >"$build/wineboot.log" 2>&1; then
  cat "$build/wineboot.log" >&2
  exit 1
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DHALBRIN_BUILD_PYTHON=OFF -DHALBRIN_BUILD_BENCH=OFF -DHALBRIN_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
