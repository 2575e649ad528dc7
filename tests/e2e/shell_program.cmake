# The shell program end to end: only in a build whose development origin is the loopback origin
# that the test serves its web app on.
if(TARGET pelmor AND PELMOR_DEV_ORIGIN MATCHES "^http://127\\.0\\.0\\.1:[0-9]+$")
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(e2e_shell_program shell_program_test.cpp)
  target_link_libraries(e2e_shell_program PRIVATE PkgConfig::X11 PkgConfig::HTTPLIB
                                                  nlohmann_json::nlohmann_json GTest::gtest_main)
  target_compile_definitions(e2e_shell_program PRIVATE PELMOR_PROGRAM="$<TARGET_FILE:pelmor>"
                                                       PELMOR_DEV_ORIGIN="${PELMOR_DEV_ORIGIN}")
  add_dependencies(e2e_shell_program pelmor)
  e2e_register(e2e_shell_program)
endif()
