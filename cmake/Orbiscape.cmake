# orb_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   A static library named orb_<NAME>; headers are included as "<folder>/<file>.h" from src/.
function(orb_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(orb_${name} STATIC ${ARG_SOURCES})
  target_include_directories(orb_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(orb_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# orb_test(NAME SOURCES ... DEPS ... [THREADED])
#   One GoogleTest executable, each test registered with CTest. THREADED marks the
#   executable's tests with the label "threaded" instead of "unit" (the CI runs those under
#   TSan too).
function(orb_test name)
  cmake_parse_arguments(ARG "THREADED" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(label unit)
  if(ARG_THREADED)
    set(label threaded)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} TIMEOUT 300)
endfunction()

# orb_bench(NAME SOURCES ... DEPS ...): one Google Benchmark executable.
function(orb_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
