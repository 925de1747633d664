include(GoogleTest)

# tavro_add_test(NAME SOURCES src... [LIBS lib...] [ENVIRONMENT VAR=value...] [RESOURCE_LOCK name] [RUN_SERIAL])
# One test executable per area; every gtest case becomes its own ctest test.
# Cases that share a RESOURCE_LOCK never run at the same time; RUN_SERIAL cases
# run alone (timing bounds that other tests' load would otherwise break).
function(tavro_add_test name)
  cmake_parse_arguments(T "RUN_SERIAL" "RESOURCE_LOCK" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  # Discovery at test time: listing the cases needs no display or D-Bus at build time.
  # The variables go through "cmake -E env" as the test launcher: a list in the
  # ENVIRONMENT property does not survive gtest_discover_tests (every entry
  # after the first would be read as a property name and dropped).
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env ${T_ENVIRONMENT} "TAVRO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "TAVRO_BINARY_DIR=${CMAKE_BINARY_DIR}")
  set(properties)
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(properties)
    list(PREPEND properties PROPERTIES)
  endif()
  # Every parameterised suite names its cases; CMake's "pretty values" would
  # append the parameter's bytes to such names.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    ${properties})
endfunction()

# tavro_add_fuzzer(NAME SOURCES src... [LIBS lib...])
# A libFuzzer target (LLVMFuzzerTestOneInput); built only with TAVRO_FUZZ (the
# fuzz preset) and not part of ctest. Run: build/fuzz/bin/NAME corpus-dir
function(tavro_add_fuzzer name)
  if(NOT TAVRO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
