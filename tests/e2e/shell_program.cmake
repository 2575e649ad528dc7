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

  # Banners and sounds of the program against a stand-in notification daemon and a PulseAudio
  # server with a null output, both started by the test.
  add_executable(e2e_banners_and_sounds banners_and_sounds_test.cpp child_process.cpp)
  target_link_libraries(e2e_banners_and_sounds PRIVATE PkgConfig::HTTPLIB nlohmann_json::nlohmann_json
                                                       GTest::gtest_main Threads::Threads)
  target_compile_definitions(e2e_banners_and_sounds PRIVATE PELMOR_PROGRAM="$<TARGET_FILE:pelmor>"
                                                            PELMOR_DEV_ORIGIN="${PELMOR_DEV_ORIGIN}")
  add_dependencies(e2e_banners_and_sounds pelmor)
  e2e_register(e2e_banners_and_sounds)
  # Both serve the web app on the one development origin.
  set_tests_properties(e2e_shell_program e2e_banners_and_sounds PROPERTIES RESOURCE_LOCK dev_origin)
endif()
