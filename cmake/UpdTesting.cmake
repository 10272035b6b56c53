# upd_add_test(name SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable, registered with CTest test by test.
function(upd_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()  # a folder whose tests are not written yet
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main upd::warnings)
  set(properties ENVIRONMENT "UPD_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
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
