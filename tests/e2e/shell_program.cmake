# The shell program end to end: only in a build whose development origin is the loopback origin
# that the test serves its web app on.
if(TARGET pelmor AND PELMOR_DEV_ORIGIN MATCHES "^http://127\\.0\\.0\\.1:[0-9]+$")
  # shell_program_test(NAME SOURCES... [PROGRAM TARGET]): a test program that runs the built
  # program, or the program TARGET.
  function(shell_program_test name)
    cmake_parse_arguments(ARG "" "PROGRAM" "" ${ARGN})
    if(NOT ARG_PROGRAM)
      set(ARG_PROGRAM pelmor)
    endif()
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE test_loopback nlohmann_json::nlohmann_json
                                          GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name} PRIVATE PELMOR_PROGRAM="$<TARGET_FILE:${ARG_PROGRAM}>"
                                               PELMOR_DEV_ORIGIN="${PELMOR_DEV_ORIGIN}")
    add_dependencies(${name} ${ARG_PROGRAM})
    e2e_register(${name})
  endfunction()

  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  shell_program_test(e2e_shell_program shell_program_test.cpp)
  # Keys are typed through the X server's test extension.
  pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst x11)
  target_link_libraries(e2e_shell_program PRIVATE PkgConfig::X11 PkgConfig::XTST)

  # Banners and sounds of the program against a stand-in notification daemon and a PulseAudio
  # server with a null output, both started by the test.
  shell_program_test(e2e_banners_and_sounds banners_and_sounds_test.cpp child_process.cpp)
  # The clips' levels are measured against the repository's files, decoded by the same decoder.
  target_link_libraries(e2e_banners_and_sounds PRIVATE support::audio test_stand_ins)
  target_compile_definitions(e2e_banners_and_sounds
                             PRIVATE PELMOR_SOUND_CLIPS="${CMAKE_SOURCE_DIR}/shell/sounds")

  # The program's updates: the shell built with its update endpoint on the development origin and
  # the test-only key, against a recording msiexec.exe.
  add_executable(pelmor_updating updating_shell.cpp)
  target_link_libraries(pelmor_updating PRIVATE shell_lib framework_gtk test_signing)
  target_compile_definitions(pelmor_updating PRIVATE PELMOR_DEV_ORIGIN="${PELMOR_DEV_ORIGIN}")
  shell_program_test(e2e_updates_program updates_program_test.cpp PROGRAM pelmor_updating)
  target_link_libraries(e2e_updates_program PRIVATE shell_lib framework_gtk test_signing
                                                    test_recorder PkgConfig::X11 PkgConfig::XTST)

  # They serve the web app on the one development origin.
  set_tests_properties(e2e_shell_program e2e_banners_and_sounds e2e_updates_program
                       PROPERTIES RESOURCE_LOCK dev_origin)
endif()
