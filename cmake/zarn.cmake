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

# zarn_test(<name> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s] [NO_ASAN <gtest pattern>...]) — one
# GoogleTest program registered with ctest, each case as its own test with the program's labels.
# The cases are listed when ctest runs, not when the program is built, so a program that cannot
# start where it is built does not fail the build. With ZARN_TEST_WHOLE_PROGRAMS (the sanitizer
# preset) the program is one test instead. The cases NO_ASAN names also get the label no_asan,
# which the sanitizer run leaves out: only for a case the sanitizers cannot run as meant, or a
# finding that blocks the run until its owner fixes it (say which beside it).
function(zarn_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;NO_ASAN" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # Without ZARN_UNIT_TESTS (the CI's plain tree) only the end-to-end programs and the cases the
  # sanitizer run leaves out are built and registered here; the sanitizer tree builds and runs
  # everything else. The other programs stay targets, out of the default build, so a folder's own
  # settings for them still apply and a program another one needs is still built for it.
  set(skipped)
  if(NOT ZARN_UNIT_TESTS AND NOT "e2e" IN_LIST ARG_LABELS)
    if(ARG_NO_ASAN)
      set(ARG_ONLY_NO_ASAN TRUE)
    else()
      set(skipped EXCLUDE_FROM_ALL)
    endif()
  endif()
  add_executable(test_${name} ${skipped} ${ARG_SOURCES})
  target_compile_options(test_${name} PRIVATE ${ZARN_WARNINGS})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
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
    zarn_test_whole_program(${name} "${ARG_LABELS}" ${ARG_TIMEOUT} "${ARG_NO_ASAN}")
    return()
  endif()
  include(GoogleTest)
  list(GET ARG_LABELS 0 first_label)
  set(filter)
  if(ARG_NO_ASAN)
    list(JOIN ARG_NO_ASAN ":" no_asan)
    set(filter TEST_FILTER "-${no_asan}")
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${no_asan}"
      TEST_LIST test_${name}_no_asan_cases PROPERTIES LABELS ${first_label} TIMEOUT ${ARG_TIMEOUT})
    zarn_label_cases(test_${name}_no_asan_cases "${ARG_LABELS};no_asan")
    if(ARG_ONLY_NO_ASAN)
      return()
    endif()
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
    TEST_LIST test_${name}_cases PROPERTIES LABELS ${first_label} TIMEOUT ${ARG_TIMEOUT})
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    zarn_label_cases(test_${name}_cases "${ARG_LABELS}")
  endif()
endfunction()

# The program as one ctest test running all its cases in one process (the cases NO_ASAN names as a
# second one), for the sanitizer run, where starting a process costs most of a small case's time.
function(zarn_test_whole_program name labels timeout no_asan_patterns)
  # The cases of a program run one after the other; give the whole a few cases' worth of time.
  math(EXPR timeout "${timeout} * 3")
  set(args)
  if(no_asan_patterns)
    list(JOIN no_asan_patterns ":" no_asan)
    set(args --gtest_filter=-${no_asan})
    add_test(NAME test_${name}_no_asan COMMAND test_${name} --gtest_filter=${no_asan})
    set_tests_properties(test_${name}_no_asan PROPERTIES LABELS "${labels};no_asan" TIMEOUT ${timeout})
  endif()
  add_test(NAME test_${name} COMMAND test_${name} ${args})
  set_tests_properties(test_${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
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
