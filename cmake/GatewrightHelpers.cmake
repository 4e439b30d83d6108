# Compile options shared by every target of the project.
add_library(gw_options INTERFACE)
target_compile_options(gw_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                       -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wno-missing-field-initializers)
if(GW_WERROR)
  target_compile_options(gw_options INTERFACE -Werror)
endif()
if(GW_SANITIZE)
  target_compile_options(gw_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(gw_options INTERFACE -fsanitize=address,undefined)
endif()

# gw_add_library(NAME SOURCES... [LIBS ...])
# A Qt-free library of the project. Every source file of it lives under src/.
function(gw_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE gw_options)
  if(GW_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
endfunction()

# gw_add_test(NAME SOURCES... [LIBS ...] [LABELS ...] [FIXTURES ...] [TIMEOUT s] [OWN_MAIN])
# One GoogleTest executable per suite, registered with ctest.
function(gw_add_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gw_test_support GTest::gtest GTest::gmock gw_options)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if("Qt6::Test" IN_LIST ARG_LIBS)
    gw_use_precompiled_headers(${name} qt_tests)
  else()
    gw_use_precompiled_headers(${name} tests)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(timeout 300)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  # Journals that a test's runs keep go to the build tree, one directory per test, never to
  # the home directory of whoever runs the tests.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout}
                       ENVIRONMENT "GW_SOURCE_DIR=${PROJECT_SOURCE_DIR};GW_BINARY_DIR=${PROJECT_BINARY_DIR};XDG_STATE_HOME=${PROJECT_BINARY_DIR}/test-state/${name}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
endfunction()

# gw_add_compile_failure_test(NAME SOURCE file)
# Checks that the cases of `file` compile or fail to compile as its lines say (see
# cmake/CheckCompileFailures.cmake): compile-time checks are tested by what they refuse.
function(gw_add_compile_failure_test name)
  cmake_parse_arguments(ARG "" "SOURCE" "" ${ARGN})
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DINCLUDE=${PROJECT_SOURCE_DIR}/src
                   -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckCompileFailures.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS compile)
endfunction()
