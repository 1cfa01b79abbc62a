# Installs the build tree into a scratch prefix, moves the prefix (the
# installed CMake package and halbrin.pc must find the tree relative to
# themselves), then builds two programs outside the source tree against it,
# each twice, as a user would:
#   cmake: find_package(halbrin) with CMAKE_PREFIX_PATH=<prefix>
#   pkg-config: CXX main.cpp $(pkg-config --cflags --libs halbrin)
# and runs them, with no LD_LIBRARY_PATH, comparing their output with the
# expected.txt beside each main.cpp. The programs: consumer/ (the embedding
# API, the module named by the package) and the README's C++ example (the
# typed face, which finds the installed module by itself).
# The README shows the example whole and what it prints: its text must be
# the file's, and the output expected.txt.
# Arguments: BUILD_DIR, WORK_DIR (scratch, emptied first), CONSUMER_DIR,
# EXAMPLE_DIR, README, CXX, PKG_CONFIG, LIBDIR.
foreach(arg BUILD_DIR WORK_DIR CONSUMER_DIR EXAMPLE_DIR README CXX PKG_CONFIG LIBDIR)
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

file(READ "${README}" readme)
file(READ "${EXAMPLE_DIR}/main.cpp" example)
string(FIND "${readme}" "```cpp\n${example}```" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} does not show ${EXAMPLE_DIR}/main.cpp whole, in a ```cpp block")
endif()
file(READ "${EXAMPLE_DIR}/expected.txt" example_output)
string(FIND "${readme}" "```\n${example_output}```" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} does not show ${EXAMPLE_DIR}/expected.txt, the example's output, in a ``` block")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(staging "${WORK_DIR}/staging")
set(prefix "${WORK_DIR}/prefix")
run("cmake --install" COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${staging}")
file(RENAME "${staging}" "${prefix}")
foreach(f ${LIBDIR}/cmake/halbrin/halbrinConfig.cmake ${LIBDIR}/cmake/halbrin/halbrinConfigVersion.cmake
          ${LIBDIR}/pkgconfig/halbrin.pc ${LIBDIR}/libkorvex_embed.a ${LIBDIR}/libhalbrin.a
          include/halbrin/halbrin.h)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# Only the prefix: nothing of the build tree, nor of the environment's
# search paths, may take part; neither may HALBRIN_MODULE.
set(clean_env env -u LD_LIBRARY_PATH -u CMAKE_PREFIX_PATH -u PKG_CONFIG_PATH -u CPATH -u LIBRARY_PATH
    -u HALBRIN_MODULE)
set(pc_env ${clean_env} "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig" "PKG_CONFIG=${PKG_CONFIG}")

# Builds the program of dir (main.cpp, CMakeLists.txt making executable exe)
# both ways, runs each with its shell arguments (cmake_args, pc_args) and
# compares what it prints with dir/expected.txt.
function(check_program name dir exe cmake_args pc_args)
  file(READ "${dir}/expected.txt" expected)
  # find_package(halbrin): a project of its own, configured, built and run.
  set(build "${WORK_DIR}/${name}-cmake")
  run("configuring the CMake ${name}" COMMAND ${clean_env} "${CMAKE_COMMAND}"
      -S "${dir}" -B "${build}"
      -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_PREFIX_PATH=${prefix}")
  run("building the CMake ${name}" COMMAND ${clean_env} "${CMAKE_COMMAND}" --build "${build}")
  run("running the CMake ${name}" WORKING_DIRECTORY "${build}"
      COMMAND ${pc_env} sh -c "./${exe} ${cmake_args}" OUTPUT out)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "the CMake ${name} printed:\n${out}\nexpected:\n${expected}")
  endif()

  # pkg-config: the command line from the documentation, through the shell.
  set(build "${WORK_DIR}/${name}-pkg-config")
  file(COPY "${dir}/main.cpp" DESTINATION "${build}")
  run("building the pkg-config ${name}" WORKING_DIRECTORY "${build}"
      COMMAND ${pc_env} sh -c "\"${CXX}\" main.cpp $(\"$PKG_CONFIG\" --cflags --libs halbrin) -o ${exe}")
  run("running the pkg-config ${name}" WORKING_DIRECTORY "${build}"
      COMMAND ${pc_env} sh -c "./${exe} ${pc_args}" OUTPUT out)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "the pkg-config ${name} printed:\n${out}\nexpected:\n${expected}")
  endif()
endfunction()

# The CMake consumer takes the module from the package (HALBRIN_MODULE_FILE),
# the pkg-config one from its argument; the example needs neither.
check_program(consumer "${CONSUMER_DIR}" consumer "" "\"$(\"$PKG_CONFIG\" --variable=module halbrin)\"")
check_program(example "${EXAMPLE_DIR}" example "" "")
# The readers: the square's Gmsh file, and a file that is none.
file(WRITE "${WORK_DIR}/not-a-mesh.txt" "hello\n")
set(reader_args "\"${SQUARE_MSH}\" \"${WORK_DIR}/not-a-mesh.txt\"")
check_program(reader "${READER_DIR}" reader "${reader_args}" "${reader_args}")
file(REMOVE_RECURSE "${WORK_DIR}")
