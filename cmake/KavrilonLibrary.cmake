# kv_add_library(NAME [SHARED] [DIR dir] [EXCLUDE regex] [DEPS targets...] [PRIVATE_DEPS targets...])
# A static, position-independent library from every .cpp under DIR (default: the current folder),
# leaving out tests/, fuzz/ and bench/ folders and paths matching EXCLUDE. Headers are reached from
# the source root ("nativetools/span.h"). SHARED is for a library whose state must be one per process
# even when a dlopen'ed plug-in links it too (the stand-in host).
function(kv_add_library name)
  cmake_parse_arguments(ARG "SHARED" "DIR;EXCLUDE" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  # Folders are matched below DIR only: a checkout under a folder named fuzz/ or tests/ still builds.
  file(GLOB_RECURSE sources RELATIVE ${ARG_DIR} CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(^|/)(tests|fuzz|bench)/")
  list(TRANSFORM sources PREPEND ${ARG_DIR}/)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(ARG_SHARED)
    add_library(${name} SHARED ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  kv_unity_build(${name})
endfunction()

# kv_unity_build(TARGET)
# A target compiles its sources in batches, one translation unit per batch (KAVRILON_UNITY_BUILD, on
# by default): most of a clean build was spent parsing the same headers again. So file-local names
# of one target's .cpp files must differ: an anonymous namespace does not keep them apart in a batch.
# Batches of 32 rather than 8: the plug-in's and its tests' batches spent a third of their time
# parsing the same headers, which 2-core CI builds pay in full.
function(kv_unity_build target)
  if(KAVRILON_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 32)
  endif()
endfunction()

# kv_test_build_options(TARGET)
# Test executables are built for compile speed: most of their time went to optimising test bodies
# (at -O1 still three quarters of a test batch's compile time, -O0 halves the batch; the tests' run
# time lies in the libraries). The libraries they test keep the full build type. (Precompiled
# GoogleTest headers were tried: the 110 MB image loaded by every file cost more than the parsing it
# saved.)
function(kv_test_build_options target)
  if(KAVRILON_FAST_TESTS)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# kv_add_tests(LIBRARY [DIR dir] [DEPS targets...] [ENVIRONMENT VAR=value...])
# One GoogleTest executable LIBRARY_tests from every .cpp in DIR (default: tests/), registered with CTest,
# each test run with the given environment.
function(kv_add_tests lib)
  if(NOT KAVRILON_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DIR" "DEPS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${lib}_tests ${sources})
  kv_unity_build(${lib}_tests)
  target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  kv_test_build_options(${lib}_tests)
  target_compile_definitions(${lib}_tests PRIVATE
    KAVRILON_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KAVRILON_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/../shared/fixtures")
  # Parameterised tests are named by their name generators; a value's printed bytes are no name.
  gtest_discover_tests(${lib}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 600 ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# kv_add_bench(LIBRARY [DEPS targets...])
# One Google Benchmark executable LIBRARY_bench from every .cpp in bench/LIBRARY/.
function(kv_add_bench lib)
  if(NOT KAVRILON_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/${lib}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${lib}_bench ${sources})
  target_link_libraries(${lib}_bench PRIVATE ${lib} ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# kv_add_fuzz(LIBRARY NAME SOURCE [DEPS targets...])
# A libFuzzer target LIBRARY_fuzz_NAME; built only with -DKAVRILON_FUZZ=ON and clang
# (scripts/fuzz). A regression test over the corpus belongs in the library's tests.
function(kv_add_fuzz lib name source)
  if(NOT KAVRILON_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${lib}_fuzz_${name} ${source})
  target_link_libraries(${lib}_fuzz_${name} PRIVATE ${lib} ${ARG_DEPS})
  target_compile_options(${lib}_fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${lib}_fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()
