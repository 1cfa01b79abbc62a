# HALBRIN_SANITIZE=address,undefined instruments every target. With g++ the
# sanitizer runtimes are linked statically: with the shared ones LeakSanitizer
# never runs at exit and a real leak would go unreported.
if(HALBRIN_SANITIZE)
  add_compile_options(-fsanitize=${HALBRIN_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${HALBRIN_SANITIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    if(HALBRIN_SANITIZE MATCHES "address")
      add_link_options(-static-libasan)
    endif()
    if(HALBRIN_SANITIZE MATCHES "undefined")
      add_link_options(-static-libubsan)
    endif()
  endif()
endif()

# Executables that load a module at run time must export the statically linked
# sanitizer runtime, or the loaded module cannot resolve the __asan symbols.
if(HALBRIN_SANITIZE)
  set(CMAKE_ENABLE_EXPORTS ON)
endif()
