# halbrin_exact_float(target): the floating-point flags under which results are
# defined bit for bit, so that the host's solver, the module's search, the
# complete search and the tests' oracles round alike: no fused multiply-add
# contracted from a product and a sum, and on 32-bit x86 SSE2 arithmetic
# instead of the x87 unit's excess precision.
function(halbrin_exact_float target)
  if(MSVC)
    return()
  endif()
  target_compile_options(${target} PRIVATE -ffp-contract=off)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "[xX]86|i[3-6]86")
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
endfunction()
