# Fails when a C or C++ source of the tree is not laid out as .clang-format
# says, naming the files: clang-format --dry-run over the files git tracks.
execute_process(COMMAND git ls-files "*.cpp" "*.h" "*.c" WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE listed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(STATUS "not a git checkout: nothing to check")
  return()
endif()
string(REPLACE "\n" ";" files "${listed}")
list(FILTER files EXCLUDE REGEX "corpus/|^$")
set(offenders)
foreach(f ${files})
  execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${f} WORKING_DIRECTORY ${SOURCE_DIR}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    list(APPEND offenders ${f})
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "not laid out as .clang-format says (clang-format -i FILE):\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "${count} files follow .clang-format")
