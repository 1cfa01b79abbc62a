# Installs the build tree into PREFIX, then runs the installed tool on the
# square example: it must find its libraries and the installed module by
# itself, and print the golden output. Arguments: BUILD_DIR, PREFIX,
# SOURCE_DIR, LIBDIR.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${log}")
endif()

foreach(f bin/halbrin ${LIBDIR}/halbrin/halbrin.so ${LIBDIR}/libqv.so ${LIBDIR}/libzel.so
          include/korvex/embed.h include/korvex/qv.h include/korvex/zel.h)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

set(square "${SOURCE_DIR}/examples/square")
# env -u: nothing but the installed run paths may find the libraries.
execute_process(COMMAND env -u LD_LIBRARY_PATH "${PREFIX}/bin/halbrin" locate points.csv simplices.csv queries.csv
                WORKING_DIRECTORY "${square}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ "${square}/expected/locate.csv" expected)
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "installed halbrin locate: status ${rc}\nstderr: ${err}\nstdout:\n${out}\nexpected:\n${expected}")
endif()

execute_process(COMMAND env -u LD_LIBRARY_PATH "${PREFIX}/bin/halbrin" --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REAL_PATH "${PREFIX}/${LIBDIR}/halbrin/halbrin.so" module)
if(NOT rc EQUAL 0 OR NOT out MATCHES "module: ${module}\nmodule version: KORVEX R11 native")
  message(FATAL_ERROR "installed halbrin --version: status ${rc}\n${out}${err}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
