# The local pages: every file of the frontend folder and the Geist web font with its licence,
# packed into shell_lib as Brotli streams by tools/pack_assets.
set(frontend_dir ${PROJECT_SOURCE_DIR}/src)
set(geist_dir ${PROJECT_SOURCE_DIR}/node_modules/@fontsource-variable/geist)
set(geist_font ${geist_dir}/files/geist-latin-wght-normal.woff2)
set(geist_licence ${geist_dir}/LICENSE)
foreach(input ${geist_font} ${geist_licence})
  if(NOT EXISTS ${input})
    message(FATAL_ERROR "${input} is missing; scripts/setup installs the npm assets")
  endif()
endforeach()

if(NOT TARGET pack_assets)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools ${PROJECT_BINARY_DIR}/tools)
endif()

# The About page names the maker and the service's site from the configuration. The values go
# into the page's markup as they are, so they are held to plain forms here.
set(conf_file ${CMAKE_CURRENT_SOURCE_DIR}/pelmor.conf.json)
file(READ ${conf_file} conf)
string(JSON PELMOR_MAKER GET "${conf}" about maker)
string(JSON PELMOR_MAKER_SITE GET "${conf}" about makerSite)
string(JSON PELMOR_SERVICE_SITE GET "${conf}" about serviceSite)
if(NOT PELMOR_MAKER MATCHES "^[A-Za-z0-9 .,-]+$")
  message(FATAL_ERROR "about.maker: letters, digits, spaces and . , - only")
endif()
foreach(site PELMOR_MAKER_SITE PELMOR_SERVICE_SITE)
  if(NOT ${site} MATCHES "^https://[a-z0-9-]+(\\.[a-z0-9-]+)+$")
    message(FATAL_ERROR "about: ${${site}} is no https origin (scheme and host only)")
  endif()
endforeach()
string(REGEX REPLACE "^https://" "" PELMOR_SERVICE_HOST "${PELMOR_SERVICE_SITE}")
set(about_page ${CMAKE_CURRENT_BINARY_DIR}/generated/pages/about.html)
configure_file(${frontend_dir}/about.html ${about_page} @ONLY)

file(GLOB_RECURSE frontend_files CONFIGURE_DEPENDS RELATIVE ${frontend_dir} ${frontend_dir}/*)
set(pack_files)
foreach(file ${frontend_files})
  if(file STREQUAL "about.html")
    list(APPEND pack_files --file /${file}=${about_page})
  else()
    list(APPEND pack_files --file /${file}=${frontend_dir}/${file})
  endif()
endforeach()
list(TRANSFORM frontend_files PREPEND ${frontend_dir}/)

set(local_pages_source ${CMAKE_CURRENT_BINARY_DIR}/generated/local_pages_data.cpp)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${local_pages_source}
  COMMAND pack_assets --output ${local_pages_source}
          --hash-order /dialog.js,/about.js,/index.js,/splash.js
          --text SPLASH_SCRIPT=/splash.js --text SPLASH_CSS=/splash.css
          --text-file BRIDGE_SCRIPT=${CMAKE_CURRENT_SOURCE_DIR}/src/bridge/bridge.js
          ${pack_files}
          --file /fonts/geist-latin-wght-normal.woff2=${geist_font}
          --crlf /fonts/GEIST-LICENSE.txt=${geist_licence}
  DEPENDS pack_assets ${frontend_files} ${about_page} ${geist_font} ${geist_licence}
          ${CMAKE_CURRENT_SOURCE_DIR}/src/bridge/bridge.js
  COMMENT "Packing the local pages"
  VERBATIM)
target_sources(shell_lib PRIVATE ${local_pages_source})

# The tests compare the store with the files it was made from.
if(TARGET shell_tests)
  target_compile_definitions(shell_tests PRIVATE PELMOR_FRONTEND_DIR="${frontend_dir}"
                             PELMOR_ABOUT_PAGE="${about_page}"
                             PELMOR_GEIST_FONT="${geist_font}"
                             PELMOR_GEIST_LICENCE="${geist_licence}")
  target_link_libraries(shell_tests PRIVATE support::sha256 support::base64)
endif()
