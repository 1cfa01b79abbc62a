# halbrin_warnings(target): the one warning set, applied to our own targets only.
function(halbrin_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wcast-align -Wnull-dereference -Wdouble-promotion -Wformat=2
      -Wimplicit-fallthrough -Werror)
  endif()
endfunction()
