# Windows build settings that need the project itself; included by the
# mingw-i686.cmake toolchain right after project(halbrin).
#
# The loader finds a DLL next to the executable that needs it, so every DLL and
# executable of the build goes to one folder, bin/.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Debian ships GoogleTest for the build machine only, and its sources in
# /usr/src/googletest. They are built here for the target, and find_package
# then takes this build instead of looking for an installed one.
# The tests option is declared after project(); it defaults to on.
if(NOT DEFINED HALBRIN_BUILD_TESTS OR HALBRIN_BUILD_TESTS)
  include(FetchContent)
  set(HALBRIN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  FetchContent_Declare(GTest SOURCE_DIR ${HALBRIN_GOOGLETEST_SOURCE} OVERRIDE_FIND_PACKAGE)
  FetchContent_MakeAvailable(GTest)
endif()
