# Fails when a file of FILES (a ;-list of globs) includes a header whose
# include path matches FORBIDDEN (a regular expression), naming each such
# line; RULE says in words what the rule is.
#   cmake -DFILES="frontend/engine/*" -DFORBIDDEN="korvex/" -DRULE="..." -P check_includes.cmake
file(GLOB sources ${FILES})
set(offenders)
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${FORBIDDEN})")
  if(lines)
    list(APPEND offenders "${source}: ${lines}")
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n" text)
  message(FATAL_ERROR "${RULE}:\n${text}")
endif()
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "${RULE}: no file matches ${FILES}")
endif()
message(STATUS "${count} files keep the rule: ${RULE}")
