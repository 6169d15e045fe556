# zarn_desktop_test(<name> SOURCES ... DEPS ...) — a GoogleTest program whose tests each start a
# private desktop (X server, buses, window manager, GTK applications). They hold the desktop lock
# so that no two run at once: on a loaded machine the accessibility time-out would be reached by
# applications that are merely slow, not hung. Labels and time-out as zarn_test's.
function(zarn_desktop_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_compile_options(test_${name} PRIVATE ${ZARN_WARNINGS})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} zarn_test_ax_stack GTest::gtest GTest::gmock
    GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit TIMEOUT 300 RESOURCE_LOCK zarn_desktop)
endfunction()
