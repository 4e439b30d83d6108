# Precompiled headers: the heaviest headers of the libraries the project uses, parsed once
# for a group of targets instead of once per source file. Only library headers are listed;
# they change with the system, the project's own headers with every commit.
#
# A group is a small target that compiles nothing but its header, built with the flags of
# the targets that reuse it: clang refuses a header built with other sanitizers, position-
# independence or macro values, and g++ silently ignores it.
#
#   tests     GoogleTest, GoogleMock, nlohmann/json: the suites without Qt (gw_add_test)
#   qt        Qt Widgets: the Qt library and program (built position-independent, as Qt asks)
#   qt_tests  Qt Widgets, GoogleTest, GoogleMock: the Qt suites. QtTest stays out: what its
#             header defines depends on the directory of the suite that includes it.
#
# The groups of the suites are built with GW_TEST_COMPILE_OPTIONS too, as the suites are.
#
# gw_use_precompiled_headers(TARGET GROUP) makes TARGET reuse GROUP's header; without
# GW_PCH it does nothing.

function(gw_add_precompiled_group group)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS;OPTIONS" ${ARGN})
  set(source "${PROJECT_BINARY_DIR}/gw_pch_${group}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Compiles nothing: the target exists for its precompiled header.\n")
  add_library(gw_pch_${group} STATIC "${source}")
  target_link_libraries(gw_pch_${group} PRIVATE ${ARG_LIBS} gw_options)
  target_compile_options(gw_pch_${group} PRIVATE ${ARG_OPTIONS})
  target_precompile_headers(gw_pch_${group} PRIVATE ${ARG_HEADERS})
endfunction()

function(gw_use_precompiled_headers target group)
  if(GW_PCH)
    target_precompile_headers(${target} REUSE_FROM gw_pch_${group})
  endif()
endfunction()

if(NOT GW_PCH)
  return()
endif()

set(test_headers <gtest/gtest.h> <gmock/gmock.h>)
set(test_libs GTest::gtest GTest::gmock)
if(GW_TESTS)
  gw_add_precompiled_group(tests HEADERS ${test_headers} <nlohmann/json.hpp>
                           LIBS ${test_libs} nlohmann_json::nlohmann_json OPTIONS ${GW_TEST_COMPILE_OPTIONS})
endif()
if(GW_GUI)
  gw_add_precompiled_group(qt HEADERS <QtWidgets/QtWidgets> LIBS Qt6::Widgets)
  if(GW_TESTS)
    gw_add_precompiled_group(qt_tests HEADERS <QtWidgets/QtWidgets> ${test_headers} LIBS Qt6::Widgets ${test_libs}
                             OPTIONS ${GW_TEST_COMPILE_OPTIONS})
  endif()
endif()
