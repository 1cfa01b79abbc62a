# What the shared libraries and host modules export, and how a host module is
# built.

# halbrin_exports(target NAMES name... [UNDEFINED_ALLOWED])
#
# The shared library or module `target` exports the named symbols and nothing
# else. Symbols are hidden unless marked for export, and on ELF a version
# script made from NAMES (a name may end in *, as in qv*) keeps only those
# global, whatever a static library linked in marks. Unless UNDEFINED_ALLOWED
# (an extension whose interpreter supplies symbols at load time), a symbol left
# unresolved fails the link; sanitized builds are spared, because their
# sanitizer runtime lives in the executable that loads them.
function(halbrin_exports target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "UNDEFINED_ALLOWED" "" "NAMES")
  if(NOT arg_NAMES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "halbrin_exports(${target} NAMES name... [UNDEFINED_ALLOWED])")
  endif()
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32 OR APPLE)
    return()
  endif()
  list(JOIN arg_NAMES "; " globals)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global: ${globals};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  if(NOT arg_UNDEFINED_ALLOWED AND NOT HALBRIN_SANITIZE)
    target_link_options(${target} PRIVATE "LINKER:-z,defs")
  endif()
endfunction()

# halbrin_host_module(target SOURCES source... EXPORTS name...)
#
# A module that the host loads by path: `target`.so (`target`.dll on Windows)
# with no "lib" prefix, linked against libqv and libzel, built with the
# project's warnings, exporting only the named entry points (normally
# zelFunction): halbrin_exports on ELF, a .def file of the same names on
# Windows. The linker drops sections that nothing uses.
function(halbrin_host_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;EXPORTS")
  if(NOT arg_SOURCES OR NOT arg_EXPORTS OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "halbrin_host_module(${target} SOURCES source... EXPORTS name...)")
  endif()
  add_library(${target} MODULE ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE qv zel)
  set_target_properties(${target} PROPERTIES PREFIX "" C_STANDARD 11)
  halbrin_exports(${target} NAMES ${arg_EXPORTS})
  if(WIN32)
    list(JOIN arg_EXPORTS "\n    " names)
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    file(CONFIGURE OUTPUT ${def} CONTENT "LIBRARY \"${target}.dll\"\nEXPORTS\n    ${names}\n")
    target_sources(${target} PRIVATE ${def})
  elseif(NOT APPLE)
    target_link_options(${target} PRIVATE "LINKER:--gc-sections")
  endif()
  halbrin_warnings(${target})
endfunction()
