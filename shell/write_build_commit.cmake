# cmake -DSOURCE_DIR=… -DOUTPUT=… [-DFALLBACK=…] -P write_build_commit.cmake
# Writes OUTPUT defining pelmor::BUILD_COMMIT; leaves it untouched when the value is the same.
find_package(Git QUIET)
set(commit "")
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --verify HEAD
    OUTPUT_VARIABLE head
    RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND head MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${head}" 0 6 commit)
  endif()
endif()
if(commit STREQUAL "")
  if(FALLBACK)
    set(commit "${FALLBACK}")
  else()
    set(commit "unknown")
  endif()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[
// Generated at build time by shell/write_build_commit.cmake.
#include <string_view>

namespace pelmor {
extern const std::string_view BUILD_COMMIT;
const std::string_view BUILD_COMMIT = "@commit@";
}  // namespace pelmor
]] @ONLY)
