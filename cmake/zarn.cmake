# Shared build conventions: one library per source folder, warnings on, seams only in test builds.

set(ZARN_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter -Wno-missing-field-initializers
  -Wno-nested-anon-types -Wno-gnu-anonymous-struct)
if(ZARN_WERROR)
  list(APPEND ZARN_WARNINGS -Werror)
endif()

# zarn_library(<name> SOURCES ... [DEPS ...]) — a static library for one module folder, under the
# target name zarn_<name>, with src/ on the include path so headers read as "module/header.hpp".
function(zarn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(zarn_${name} STATIC ${ARG_SOURCES})
  target_include_directories(zarn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(zarn_${name} PRIVATE ${ZARN_WARNINGS})
  target_link_libraries(zarn_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ZARN_TEST_SEAMS)
    target_compile_definitions(zarn_${name} PUBLIC ZARN_TEST_SEAMS=1)
  endif()
endfunction()

# zarn_test(<name> SOURCES ... DEPS ... [LABELS ...]) — one GoogleTest program registered with ctest.
function(zarn_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_compile_options(test_${name} PRIVATE ${ZARN_WARNINGS})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  include(GoogleTest)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
