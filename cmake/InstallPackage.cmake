# What cmake --install gives programs that use halbrin from C++: a CMake
# package (find_package(halbrin CONFIG)) with imported targets, and halbrin.pc
# for pkg-config. Both are relocatable: they find the rest of the installed
# tree relative to themselves, as the tool does.
#
# Exported targets (halbrin::<name>): halbrin (the typed face, halbrin.h, over
# the front ends' search pipeline; static, with embed), embed (the embedding
# API, static, with qv and zel), qv, zel, and headers (qv.h and zel.h alone,
# for host modules). embed.h and halbrin.h use std::span, hence the C++20
# requirement on embed.
include(CMakePackageConfigHelpers)

set_target_properties(korvex_embed PROPERTIES EXPORT_NAME embed)
set_target_properties(korvex_headers PROPERTIES EXPORT_NAME headers)

set(HALBRIN_MODULE_INSTALL_FILE
  ${CMAKE_INSTALL_LIBDIR}/halbrin/halbrin${CMAKE_SHARED_MODULE_SUFFIX})
set(package_install_dir ${CMAKE_INSTALL_LIBDIR}/cmake/halbrin)
if(TARGET halbrin_files)
  set(HALBRIN_PACKAGE_HAS_FILES 1)
else()
  set(HALBRIN_PACKAGE_HAS_FILES 0)
endif()

install(EXPORT halbrin_targets
  NAMESPACE halbrin::
  FILE halbrinTargets.cmake
  DESTINATION ${package_install_dir})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/package/halbrinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/halbrinConfig.cmake
  INSTALL_DESTINATION ${package_install_dir}
  PATH_VARS HALBRIN_MODULE_INSTALL_FILE)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/halbrinConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/halbrinConfig.cmake
  ${PROJECT_BINARY_DIR}/package/halbrinConfigVersion.cmake
  DESTINATION ${package_install_dir})

if(NOT WIN32)
  set(pc_install_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
    message(FATAL_ERROR "halbrin.pc needs a relative CMAKE_INSTALL_LIBDIR, not ${CMAKE_INSTALL_LIBDIR}")
  endif()
  file(RELATIVE_PATH HALBRIN_PC_TO_PREFIX /prefix/${pc_install_dir} /prefix)
  string(REGEX REPLACE "/$" "" HALBRIN_PC_TO_PREFIX "${HALBRIN_PC_TO_PREFIX}")
  # libhalbrin and korvex_embed are static libraries: what they link
  # privately goes on Libs too.
  set(HALBRIN_PC_DL_LIBS "")
  foreach(lib ${CMAKE_DL_LIBS})
    string(APPEND HALBRIN_PC_DL_LIBS " -l${lib}")
  endforeach()
  string(STRIP "${HALBRIN_PC_DL_LIBS}" HALBRIN_PC_DL_LIBS)
  set(HALBRIN_PC_FILES_LIBS "")
  if(TARGET halbrin_files)
    set(HALBRIN_PC_FILES_LIBS "-lhalbrin_files -lhalbrin_io -lexpat -lz")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/halbrin.pc.in
                 ${PROJECT_BINARY_DIR}/package/halbrin.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/halbrin.pc DESTINATION ${pc_install_dir})
endif()
