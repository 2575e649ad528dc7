# Compiles shell/pelmor.conf.json into the generated header shell_config.hpp. The file is the one
# place the shell's identity and service settings are written down; the update key and the
# development origin are build settings that this step splices in, and so is the update endpoint.
set(PELMOR_UPDATE_ENDPOINT "https://updates.pelmor.com/desktop/latest.json"
    CACHE STRING "Update manifest URL: https, path /desktop/latest.json")
option(PELMOR_UPDATE_ALLOW_LOOPBACK_HTTP
       "Accept an http://127.0.0.1:PORT update endpoint (for tests against a local server)" OFF)
set(PELMOR_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjQ4MzNFNzczMEY0MUMyNgpSV1FtSFBRd2R6NkR0TzBlZGsvdFlDZkl4ZVpuMytrbk5JQnA5Rk9maDhZTitrTkdmWUdnNmhRRgo="
    CACHE STRING "Update signing public key: base64 of the two-line minisign public key file")

set(conf_file ${CMAKE_CURRENT_SOURCE_DIR}/pelmor.conf.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${conf_file})
file(READ ${conf_file} conf)

# string(JSON) stops the configure step with the name of a missing or mistyped member.
string(JSON PELMOR_CONF_PRODUCT_NAME GET "${conf}" productName)
string(JSON PELMOR_CONF_VERSION GET "${conf}" version)
string(JSON PELMOR_CONF_IDENTIFIER GET "${conf}" identifier)
string(JSON PELMOR_CONF_PACKAGE_NAME GET "${conf}" package name)
string(JSON PELMOR_CONF_PACKAGE_AUTHORS GET "${conf}" package authors)
string(JSON PELMOR_CONF_PACKAGE_DESCRIPTION GET "${conf}" package description)
string(JSON PELMOR_CONF_PACKAGE_PACKAGE_NAME GET "${conf}" package packageName)
string(JSON plugins GET "${conf}" plugins)
string(LENGTH "${PELMOR_UPDATE_PUBKEY}" pubkey_length)
if(NOT pubkey_length EQUAL 152)
  message(FATAL_ERROR "PELMOR_UPDATE_PUBKEY must be the 152-character base64 of a minisign public key file")
endif()
# The manifest and the installers' signatures must not travel in the clear; only a server on this
# machine's loopback may be plain http, and only when asked for.
set(endpoint_path "/desktop/latest\\.json")
if(PELMOR_UPDATE_ENDPOINT MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?${endpoint_path}$")
elseif(PELMOR_UPDATE_ALLOW_LOOPBACK_HTTP
       AND PELMOR_UPDATE_ENDPOINT MATCHES "^http://127\\.0\\.0\\.1(:[0-9]+)?${endpoint_path}$")
else()
  message(FATAL_ERROR "PELMOR_UPDATE_ENDPOINT must be an https URL with the path "
                      "/desktop/latest.json and no query (an http://127.0.0.1:PORT one only with "
                      "PELMOR_UPDATE_ALLOW_LOOPBACK_HTTP=ON): ${PELMOR_UPDATE_ENDPOINT}")
endif()
string(JSON plugins SET "${plugins}" updater endpoints "[\"${PELMOR_UPDATE_ENDPOINT}\"]")
string(JSON PELMOR_CONF_PLUGINS_JSON SET "${plugins}" updater pubkey "\"${PELMOR_UPDATE_PUBKEY}\"")
set(PELMOR_CONF_DEV_ORIGIN "${PELMOR_DEV_ORIGIN}")

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/shell_config.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/shell_config.hpp @ONLY)

if(TARGET shell_lib)
  # The window icon is decoded from the stored PNG with gdk-pixbuf.
  pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
  target_link_libraries(shell_lib PUBLIC support::semver support::url PkgConfig::GDK_PIXBUF)
endif()
