# overhear_add_test(<name> LABEL unit|integration SOURCES ... [LIBS ...] [TIMEOUT s] [ARGS ...])
#
# One GoogleTest binary per call, registered as one CTest test that runs it
# with ARGS. The binary's main (tests/common) gives every run a private
# machine directory and private XDG directories, so runs never collide.
function(overhear_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE testsupport ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()
