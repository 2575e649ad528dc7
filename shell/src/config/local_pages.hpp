#pragma once

#include <string_view>

#include <framework/asset_store.hpp>

namespace pelmor {

// The files of the frontend folder and the web font, compressed into the program by the build
// (tools/pack_assets), with the script hashes of their content-security policy.
framework::AssetStore local_page_store();

// The loading screen's script and style sheet ("splash.js" and "splash.css") byte for byte,
// for injection into the main window's pages. Generated from the same files as the store.
extern const std::string_view SPLASH_SCRIPT;
extern const std::string_view SPLASH_CSS;

}  // namespace pelmor
