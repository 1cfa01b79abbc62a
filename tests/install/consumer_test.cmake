# Installs the build tree into a scratch prefix, moves the prefix (the
# installed CMake package and halbrin.pc must find the tree relative to
# themselves), then builds the consumer program outside the source tree
# against it twice, each way as a user would:
#   cmake: find_package(halbrin) with CMAKE_PREFIX_PATH=<prefix>
#   pkg-config: CXX main.cpp $(pkg-config --cflags --libs halbrin)
# and runs both, with no LD_LIBRARY_PATH, comparing their output with
# consumer/expected.txt.
# Arguments: BUILD_DIR, WORK_DIR (scratch, emptied first), CONSUMER_DIR,
# CXX, PKG_CONFIG, LIBDIR.
foreach(arg BUILD_DIR WORK_DIR CONSUMER_DIR CXX PKG_CONFIG LIBDIR)
  if(NOT ${arg})
    message(FATAL_ERROR "consumer_test.cmake: -D${arg}=... is missing or empty (PKG_CONFIG: install pkgconf)")
  endif()
endforeach()

# Runs a command; stops the test with its output when it fails.
function(run what)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY;OUTPUT" "COMMAND")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${WORK_DIR})
  endif()
  execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${arg_COMMAND}")
    message(FATAL_ERROR "${what} failed (${rc}): ${shown}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(staging "${WORK_DIR}/staging")
set(prefix "${WORK_DIR}/prefix")
run("cmake --install" COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${staging}")
file(RENAME "${staging}" "${prefix}")
foreach(f ${LIBDIR}/cmake/halbrin/halbrinConfig.cmake ${LIBDIR}/cmake/halbrin/halbrinConfigVersion.cmake
          ${LIBDIR}/pkgconfig/halbrin.pc ${LIBDIR}/libkorvex_embed.a)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(READ "${CONSUMER_DIR}/expected.txt" expected)

# Only the prefix: nothing of the build tree, nor of the environment's
# search paths, may take part.
set(clean_env env -u LD_LIBRARY_PATH -u CMAKE_PREFIX_PATH -u PKG_CONFIG_PATH -u CPATH -u LIBRARY_PATH)

# find_package(halbrin): a project of its own, configured, built and run.
run("configuring the CMake consumer" COMMAND ${clean_env} "${CMAKE_COMMAND}"
    -S "${CONSUMER_DIR}" -B "${WORK_DIR}/cmake-build"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_PREFIX_PATH=${prefix}")
run("building the CMake consumer" COMMAND ${clean_env} "${CMAKE_COMMAND}" --build "${WORK_DIR}/cmake-build")
run("running the CMake consumer" COMMAND ${clean_env} "${WORK_DIR}/cmake-build/consumer" OUTPUT out)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the CMake consumer printed:\n${out}\nexpected:\n${expected}")
endif()

# pkg-config: the command line from the documentation, through the shell.
file(COPY "${CONSUMER_DIR}/main.cpp" DESTINATION "${WORK_DIR}/pkg-config-build")
set(pc_env ${clean_env} "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig" "PKG_CONFIG=${PKG_CONFIG}")
run("building the pkg-config consumer" WORKING_DIRECTORY "${WORK_DIR}/pkg-config-build"
    COMMAND ${pc_env} sh -c "\"${CXX}\" main.cpp $(\"$PKG_CONFIG\" --cflags --libs halbrin) -o consumer")
run("running the pkg-config consumer" WORKING_DIRECTORY "${WORK_DIR}/pkg-config-build"
    COMMAND ${pc_env} sh -c "./consumer \"$(\"$PKG_CONFIG\" --variable=module halbrin)\"" OUTPUT out)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the pkg-config consumer printed:\n${out}\nexpected:\n${expected}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
