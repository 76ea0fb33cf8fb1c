# SPDX-License-Identifier: GPL-3.0-or-later
# One GoogleTest executable per module:
#   orvalis_add_test(NAME engine_tests SOURCES a.cpp b.cpp LIBS engine [DESKTOP])
# DESKTOP marks tests that use the shared X server, window manager or sound server of the
# test session (tests/env/desktop-session.sh); they take a lock so they never overlap.
include(GoogleTest)
find_package(GTest REQUIRED)

function(orvalis_add_test)
  cmake_parse_arguments(T "DESKTOP" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  orvalis_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_DESKTOP)
    list(APPEND props RESOURCE_LOCK desktop LABELS desktop)
  endif()
  # Named after their executable too, so `ctest -R ui_tests` picks one module.
  gtest_discover_tests(${T_NAME} TEST_PREFIX "${T_NAME}." DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
