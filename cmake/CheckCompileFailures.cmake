# cmake -DCOMPILER=c++ -DINCLUDE=dir -DSOURCE=file.cpp -P CheckCompileFailures.cmake
#
# Compiles SOURCE once for each of its cases and checks each outcome. A case is a line
#   #if defined(CASE_NAME)  // compiles
#   #elif defined(CASE_NAME)  // fails: TEXT
# "compiles": the compiler accepts the file with CASE_NAME defined. "fails: TEXT": it refuses
# it, and its messages contain TEXT (the name of the check that refused it, say), so that a
# file broken in some other way does not pass.
foreach(var COMPILER INCLUDE SOURCE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckCompileFailures: ${var} is not set")
  endif()
endforeach()

file(STRINGS "${SOURCE}" lines REGEX "defined\\(CASE_")
if(NOT lines)
  message(FATAL_ERROR "${SOURCE}: no line names a case")
endif()

set(wrong "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "defined\\((CASE_[A-Za-z0-9_]+)\\) *// *(compiles|fails: *(.*[^ ]))")
    message(FATAL_ERROR "${SOURCE}: no outcome named in: ${line}")
  endif()
  set(case "${CMAKE_MATCH_1}")
  set(expected "${CMAKE_MATCH_3}")
  execute_process(COMMAND "${COMPILER}" -std=c++20 -fsyntax-only "-I${INCLUDE}" "-D${case}" "${SOURCE}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      list(APPEND wrong "${case}: expected to compile, but:\n${out}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND wrong "${case}: expected to fail with \"${expected}\", but it compiles")
  else()
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      list(APPEND wrong "${case}: expected to fail with \"${expected}\", but:\n${out}")
    endif()
  endif()
  message(STATUS "${case}: checked")
endforeach()

if(wrong)
  string(REPLACE ";" "\n" wrong "${wrong}")
  message(FATAL_ERROR "${wrong}")
endif()
