# The alert clips, compiled into shell_lib back to back in the order of their table, so that no
# file is read at run time. In script mode (cmake -P) this file writes the generated source.
set(SOUND_CLIP_FILES sent.mp3 alert.mp3 soft-alert.mp3)

if(CMAKE_SCRIPT_MODE_FILE)
  set(bytes "")
  set(sizes "")
  foreach(name ${SOUND_CLIP_FILES})
    file(READ ${SOUNDS_DIR}/${name} hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    string(APPEND bytes "${hex}\n")
    string(APPEND sizes "${size},")
  endforeach()
  file(WRITE ${OUTPUT}
       "// Generated from shell/sounds by shell/sounds.cmake.\n#include <cstddef>\n"
       "namespace pelmor {\nextern const unsigned char SOUND_CLIP_BYTES[] = {\n${bytes}};\n"
       "extern const std::size_t SOUND_CLIP_SIZES[] = {${sizes}};\n}  // namespace pelmor\n")
  return()
endif()

set(sound_clips_source ${CMAKE_CURRENT_BINARY_DIR}/generated/sound_clips_data.cpp)
set(sound_clip_paths ${SOUND_CLIP_FILES})
list(TRANSFORM sound_clip_paths PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/sounds/)
add_custom_command(
  OUTPUT ${sound_clips_source}
  COMMAND ${CMAKE_COMMAND} -DSOUNDS_DIR=${CMAKE_CURRENT_SOURCE_DIR}/sounds
          -DOUTPUT=${sound_clips_source} -P ${CMAKE_CURRENT_SOURCE_DIR}/sounds.cmake
  DEPENDS ${sound_clip_paths} ${CMAKE_CURRENT_SOURCE_DIR}/sounds.cmake
  COMMENT "Embedding the alert clips"
  VERBATIM)
target_sources(shell_lib PRIVATE ${sound_clips_source})
