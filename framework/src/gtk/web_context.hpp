#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

#include "framework/app.hpp"

namespace framework::gtk {

// The one web context of the application: its web processes load the page extension, and its
// site data (cookies, storage, cache) lives in the application's own folders, or in memory when
// those cannot be found.
WebKitWebContext* make_web_context(const AppConfig& config,
                                   const std::filesystem::path& extension_folder);

}  // namespace framework::gtk
