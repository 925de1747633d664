include(GoogleTest)

# tavro_add_test(NAME SOURCES src... [LIBS lib...] [ENVIRONMENT VAR=value...])
# One test executable per area; every gtest case becomes its own ctest test,
# run with TAVRO_SOURCE_DIR and TAVRO_BINARY_DIR (and ENVIRONMENT) set.
function(tavro_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  # Discovery at test time: listing the cases needs no display or D-Bus at build time.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)
  # gtest_discover_tests flattens list-valued PROPERTIES, so ENVIRONMENT would
  # keep only its first entry: set it from a script run after the discovery.
  set(env ${T_ENVIRONMENT} "TAVRO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "TAVRO_BINARY_DIR=${CMAKE_BINARY_DIR}")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
