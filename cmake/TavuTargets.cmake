# Conventions every target of the project shares: strict warnings on our own code, a library per folder
# with its sources under src/ and its unit tests under tests/.

function(tavu_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
    -Werror
    # GCC 12 reports std::optional members as maybe-uninitialized at -O2 where they are not; clang (the
    # fuzz build) has no such option and would fail on it.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
endfunction()

# tavu_library(NAME DIR <dir> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
# Sources: <dir>/src/**/*.cpp (and .c); public headers: <dir>/include; tests: <dir>/tests/*.cpp,
# linked with the shared test support (libs/test-support) into one GoogleTest executable <NAME>_tests that
# runs with <dir>/tests as its working directory.
function(tavu_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/src/*.cpp ${ARG_DIR}/src/*.c)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${ARG_DIR}/include PRIVATE ${ARG_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tavu_warnings(${name})
  if(TAVU_TESTS)
    file(GLOB test_sources CONFIGURE_DEPENDS ${ARG_DIR}/tests/*.cpp)
    if(test_sources)
      add_executable(${name}_tests ${test_sources})
      target_include_directories(${name}_tests PRIVATE ${ARG_DIR}/src ${ARG_DIR}/tests)
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS}
                            tavu_test_support GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE TAVU_TEST_DATA_DIR="${ARG_DIR}/tests/data")
      tavu_warnings(${name}_tests)
      gtest_discover_tests(${name}_tests WORKING_DIRECTORY ${ARG_DIR}/tests DISCOVERY_TIMEOUT 120
                           PROPERTIES TIMEOUT 600)
    endif()
  endif()
endfunction()

# tavu_fuzzer(NAME SOURCE DEPS ...): a libFuzzer target; the smoke run in the test script runs every
# binary named fuzz_* in build/fuzz/bin for a few seconds over its seed folder fuzz/corpus/<NAME minus fuzz_>.
# Each joins the aggregate target `fuzzers`, so the fuzz build compiles only what the fuzzers link.
function(tavu_fuzzer name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  tavu_warnings(${name})
  if(TARGET fuzzers)
    add_dependencies(fuzzers ${name})
  endif()
endfunction()
