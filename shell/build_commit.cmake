# BUILD_COMMIT: six hexadecimal digits of the commit the program is built from. Looked up at every
# build (a commit needs no new configure step); the source is rewritten only when the value
# changes, so an unchanged commit recompiles nothing. A build outside a git checkout takes
# PELMOR_BUILD_COMMIT when it is set, else the text "unknown".
set(PELMOR_BUILD_COMMIT "" CACHE STRING
    "Commit shown in the About window when the source is no git checkout (six hex digits)")
if(NOT PELMOR_BUILD_COMMIT STREQUAL "" AND NOT PELMOR_BUILD_COMMIT MATCHES "^[0-9a-f]{6}$")
  message(FATAL_ERROR "PELMOR_BUILD_COMMIT must be six lower-case hexadecimal digits")
endif()

set(build_commit_source ${CMAKE_CURRENT_BINARY_DIR}/generated/build_commit.cpp)
add_custom_target(
  shell_build_commit
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${build_commit_source}
          -DFALLBACK=${PELMOR_BUILD_COMMIT} -P ${CMAKE_CURRENT_SOURCE_DIR}/write_build_commit.cmake
  BYPRODUCTS ${build_commit_source}
  COMMENT "Reading the build commit"
  VERBATIM)
target_sources(shell_lib PRIVATE ${build_commit_source})
add_dependencies(shell_lib shell_build_commit)
