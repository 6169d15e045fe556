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
  zarn_use_pch(zarn_${name})
endfunction()

# zarn_pch_donor(<name> LIBRARY|EXECUTABLE <header> [deps...]) — with ZARN_PCH, the product's
# libraries share one precompiled header and the test programs another. Clang refuses a header
# built with other flags, so each donor is compiled where its consumers are (the product's under
# src/, the tests' unoptimised ones under tests/) and is of their kind (position-independent
# library or executable). Code outside those two keeps its own headers.
function(zarn_pch_donor name kind header)
  if(NOT ZARN_PCH)
    return()
  endif()
  if(kind STREQUAL "LIBRARY")
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/anchor.cpp)
  else()
    add_executable(${name} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/anchor.cpp)
  endif()
  target_compile_options(${name} PRIVATE ${ZARN_WARNINGS})
  target_link_libraries(${name} PRIVATE Boost::headers fmt::fmt Threads::Threads ${ARGN})
  if(ZARN_TEST_SEAMS)
    target_compile_definitions(${name} PRIVATE ZARN_TEST_SEAMS=1)
  endif()
  target_precompile_headers(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/pch/${header}>")
endfunction()

function(zarn_use_pch target)
  if(NOT ZARN_PCH)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  # The donors carry a C++ header only.
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(sources)
    set_source_files_properties(${sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(type STREQUAL "EXECUTABLE" AND where MATCHES "^tests(/|$)")
    target_precompile_headers(${target} REUSE_FROM zarn_pch_tests)
  elseif(NOT type STREQUAL "EXECUTABLE" AND where MATCHES "^src(/|$)")
    target_precompile_headers(${target} REUSE_FROM zarn_pch_product)
  endif()
endfunction()

# zarn_test(<name> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s] [SERIAL]) — one GoogleTest program
# registered with ctest, each case as its own test with the program's labels. The cases are listed
# when ctest runs, not when the program is built, so a program that cannot start where it is built
# does not fail the build. With ZARN_TEST_WHOLE_PROGRAMS (the sanitizer preset) the program is one
# test instead, all its cases in one process. SERIAL runs it with nothing beside it.
function(zarn_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # Without ZARN_UNIT_TESTS (the CI's plain tree) only the end-to-end programs are built and
  # registered here; the sanitizer tree builds and runs the rest. The others stay targets, out of the
  # default build, so a folder's own settings for them still apply and a program another one needs
  # is still built for it.
  set(skipped)
  if(NOT ZARN_UNIT_TESTS AND NOT "e2e" IN_LIST ARG_LABELS)
    set(skipped EXCLUDE_FROM_ALL)
  endif()
  add_executable(test_${name} ${skipped} ${ARG_SOURCES})
  target_compile_options(test_${name} PRIVATE ${ZARN_WARNINGS})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  zarn_use_pch(test_${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(skipped)
    return()
  endif()
  if("unit" IN_LIST ARG_LABELS OR "fault" IN_LIST ARG_LABELS)
    add_dependencies(zarn_unit_tests test_${name})
  endif()
  if(ZARN_TEST_WHOLE_PROGRAMS)
    # The cases of a program run one after the other; give the whole a few cases' worth of time.
    math(EXPR whole_timeout "${ARG_TIMEOUT} * 3")
    add_test(NAME test_${name} COMMAND test_${name})
    set_tests_properties(test_${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${whole_timeout})
    if(ARG_SERIAL)
      set_tests_properties(test_${name} PROPERTIES RUN_SERIAL TRUE)
    endif()
    return()
  endif()
  include(GoogleTest)
  list(GET ARG_LABELS 0 first_label)
  set(serial)
  if(ARG_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_LIST test_${name}_cases PROPERTIES LABELS ${first_label} TIMEOUT ${ARG_TIMEOUT} ${serial})
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    zarn_label_cases(test_${name}_cases "${ARG_LABELS}")
  endif()
endfunction()

# Gives the cases a discovery listed more than one label, once ctest has listed them: discovery's
# own PROPERTIES cannot carry a list (two labels come out as a label and a stray property). A case
# whose name holds a square bracket is left out of the list and keeps only the first label.
function(zarn_label_cases cases labels)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${cases}_labels.cmake)
  file(WRITE ${file}
    "foreach(zarn_case IN LISTS ${cases})\n"
    "  set_tests_properties(\"\${zarn_case}\" PROPERTIES LABELS [==[${labels}]==])\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
