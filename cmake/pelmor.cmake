# Shared helpers for the project's targets.

# pelmor_unit_test(NAME SOURCES... LIBS...): a GoogleTest executable registered with CTest under
# the label "unit": one test per case, or with PELMOR_TEST_PER_PROGRAM the whole program as one
# test (every case still runs, and a failing case is named in the program's output). Starting a
# process under the sanitizers costs most of a second, far more than a case.
function(pelmor_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(PELMOR_TEST_PER_PROGRAM)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS unit)
  else()
    # Cases are named by their generated names or their index, never by printed parameter
    # values, which may be raw bytes.
    gtest_discover_tests(${name} NO_PRETTY_VALUES PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# pelmor_support_library(NAME): a static library from support/NAME/src/*.cpp with its public
# headers in support/NAME/include; tests in support/NAME/tests/*.cpp become NAME_tests.
function(pelmor_support_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(support_${name} STATIC ${sources})
  add_library(support::${name} ALIAS support_${name})
  target_include_directories(support_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(support_${name} PUBLIC ${ARG_LIBS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    pelmor_unit_test(support_${name}_tests SOURCES ${tests} LIBS support_${name})
  endif()
endfunction()

# pelmor_fuzz_test(NAME SEEDS DIR SOURCES... INCLUDES... LIBS...): a libFuzzer target (clang only)
# registered with CTest under the label "fuzz" for a 30-second run. Its sources should include
# those of the code under test, so that they carry the fuzzer's coverage instrumentation. New
# inputs go to a folder of the build; the seeds in the source tree are only read.
function(pelmor_fuzz_test name)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;INCLUDES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=30 -rss_limit_mb=2048 -timeout=10
                   ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus ${ARG_SEEDS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# pelmor_load_on_first_use(TARGET PACKAGE DEFINE): TARGET opens the library of the pkg-config
# package found under the prefix PACKAGE at run time, through support::shared_library, instead
# of linking it, so that a program's start pays nothing for it. TARGET gets the package's headers
# and compile flags, and DEFINE as the library's soname, the name it is opened by.
function(pelmor_load_on_first_use target package define)
  list(GET ${package}_LINK_LIBRARIES 0 library)
  execute_process(COMMAND ${CMAKE_READELF} -d ${library} OUTPUT_VARIABLE dynamic
                  RESULT_VARIABLE failed)
  if(failed OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "cannot read the soname of ${library}")
  endif()
  target_include_directories(${target} PRIVATE ${${package}_INCLUDE_DIRS})
  target_compile_options(${target} PRIVATE ${${package}_CFLAGS_OTHER})
  target_compile_definitions(${target} PRIVATE ${define}="${CMAKE_MATCH_1}")
  target_link_libraries(${target} PRIVATE support::shared_library)
  # For the check that a program's start loads none of them.
  set_property(GLOBAL APPEND PROPERTY PELMOR_LOADED_ON_FIRST_USE ${CMAKE_MATCH_1})
endfunction()

# pelmor_startup_libraries_test(NAME PROGRAM): a unit test that fails when the loader, starting
# PROGRAM, would load any library that pelmor_load_on_first_use opens later. Call it after every
# pelmor_load_on_first_use.
function(pelmor_startup_libraries_test name program)
  get_property(libraries GLOBAL PROPERTY PELMOR_LOADED_ON_FIRST_USE)
  list(REMOVE_DUPLICATES libraries)
  list(JOIN libraries "," libraries)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DLIBRARIES=${libraries}
                   -P ${CMAKE_SOURCE_DIR}/cmake/check_startup_libraries.cmake)
  set_tests_properties(${name} PROPERTIES LABELS unit)
endfunction()
