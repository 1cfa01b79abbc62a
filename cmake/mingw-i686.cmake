# Cross build for 32-bit x86 Windows with Debian's MinGW-w64 (i686), run under
# wine:
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# Every DLL and executable links libgcc and libstdc++ statically, so nothing
# needs the compiler's runtime DLLs at run time. Test programs run through wine
# (CMAKE_CROSSCOMPILING_EMULATOR), at build time for test discovery too.
# mingw-i686-project.cmake, included right after project(halbrin), puts every
# DLL next to the executables and builds GoogleTest from Debian's sources.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(HALBRIN_MINGW_PREFIX i686-w64-mingw32)
# The posix thread model: std::thread and std::mutex exist, which GoogleTest
# and the host's thread test need. Its thread library is linked statically too.
set(CMAKE_C_COMPILER   ${HALBRIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALBRIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${HALBRIN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HALBRIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Doubles are computed in SSE2 registers, as on 64-bit x86, so that results do
# not depend on when the x87 unit's 80-bit registers are spilled to memory.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static")
endforeach()

find_program(HALBRIN_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${HALBRIN_WINE})

set(CMAKE_PROJECT_halbrin_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/mingw-i686-project.cmake)
