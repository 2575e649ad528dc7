# Compiles shell/pelmor.conf.json into the generated header shell_config.hpp. The file is the one
# place the shell's identity and service settings are written down; the update key and the
# development origin are build settings that this step splices in.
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
string(JSON PELMOR_CONF_PLUGINS_JSON SET "${plugins}" updater pubkey "\"${PELMOR_UPDATE_PUBKEY}\"")
set(PELMOR_CONF_DEV_ORIGIN "${PELMOR_DEV_ORIGIN}")

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/shell_config.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/shell_config.hpp @ONLY)

if(TARGET shell_lib)
  # The window icon is decoded from the stored PNG with gdk-pixbuf.
  pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
  target_link_libraries(shell_lib PUBLIC support::semver support::url PkgConfig::GDK_PIXBUF)
endif()
