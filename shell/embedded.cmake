# The alert clips, compiled into shell_lib back to back in the order of their table, so that no
# file is read at run time.
set(SOUND_CLIP_FILES sent.mp3 alert.mp3 soft-alert.mp3)
list(TRANSFORM SOUND_CLIP_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/sounds/)
pelmor_embed_files(shell_lib SOUND_CLIP ${SOUND_CLIP_FILES})

# The program's own window icon, at the large-icon size of the desktop (32 pixels square).
pelmor_embed_files(shell_lib WINDOW_ICON ${CMAKE_CURRENT_SOURCE_DIR}/icons/window-icon.png)
