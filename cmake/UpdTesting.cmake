# upd_add_test(name SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable, registered with CTest test by test. In a cross build the
# tests run under the emulator (Wine for Windows), whose start-up costs seconds: there
# each executable is one CTest entry that runs all its tests in one process, and
# UPD_EMULATOR_TEST_FILTER_<name> (a gtest filter) leaves out what the emulator
# cannot run.
function(upd_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "upd_add_test(${name}): no SOURCES")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main upd::warnings)
  set(properties ENVIRONMENT "UPD_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(filter "${UPD_EMULATOR_TEST_FILTER_${name}}")
    if(filter)
      set(filter "--gtest_filter=${filter}")
    endif()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 ${filter})
    set_tests_properties(${name} PROPERTIES ${properties} LABELS "windows;${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# A small helper program that the tests of `test_target` start as a real child
# process; they find it through the compile definition `define` (its path).
function(upd_add_test_driver test_target name source define)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} upd::warnings)
  if(TARGET ${test_target})
    target_compile_definitions(${test_target} PRIVATE ${define}="$<TARGET_FILE:${name}>")
    add_dependencies(${test_target} ${name})
  endif()
endfunction()
