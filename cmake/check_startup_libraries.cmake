# cmake -DPROGRAM=<file> -DLIBRARIES=<soname,...> -P check_startup_libraries.cmake
# Lists the libraries the loader maps when PROGRAM starts (the program itself does not run) and
# fails when one of LIBRARIES is among them.
string(REPLACE "," ";" libraries "${LIBRARIES}")
if(NOT libraries)
  message(FATAL_ERROR "no libraries to look for")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_TRACE_LOADED_OBJECTS=1 ${PROGRAM}
                OUTPUT_VARIABLE loaded RESULT_VARIABLE failed)
# Every program loads the C library; without it the listing did not work.
if(failed OR NOT loaded MATCHES "libc\\.so")
  message(FATAL_ERROR "cannot list the libraries of ${PROGRAM}: ${failed}\n${loaded}")
endif()
set(found "")
foreach(library IN LISTS libraries)
  string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${library}")
  if(loaded MATCHES "(^|[ \t\n/])${pattern} ")
    list(APPEND found ${library})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${PROGRAM} loads at start what it should open on first use: ${found}")
endif()
message(STATUS "${PROGRAM} loads none of: ${libraries}")
