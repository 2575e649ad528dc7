/*
 * Builds the application's web context: site data goes in "web" subfolders of the application's
 * data and cache folders, or stays in memory, and web processes load extensions from the given
 * folder.
 */
#include "gtk/web_context.hpp"

#include <string>

#include "framework/folders.hpp"
#include "gtk/gobject_ref.hpp"

namespace framework::gtk {

namespace {

// Falls back to an ephemeral manager when the identifier is empty or either folder cannot be
// resolved. Otherwise a data folder /d and a cache folder /c give /d/web and /c/web.
WebKitWebsiteDataManager* data_manager_for(const AppConfig& config) {
  FolderResolver folders(config.identifier);
  auto data = folders.app_data_folder();
  auto cache = folders.app_cache_folder();
  if (config.identifier.empty() || !data || !cache) {
    return webkit_website_data_manager_new_ephemeral();
  }
  std::string data_folder = (*data / "web").string(), cache_folder = (*cache / "web").string();
  return webkit_website_data_manager_new("base-data-directory", data_folder.c_str(),
                                         "base-cache-directory", cache_folder.c_str(), nullptr);
}

}  // namespace

WebKitWebContext* make_web_context(const AppConfig& config,
                                   const std::filesystem::path& extension_folder) {
  // The context is given the manager as a construction property; this reference is released when
  // `data` goes out of scope.
  auto data = adopt(data_manager_for(config));
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr));
  webkit_web_context_set_web_extensions_directory(context, extension_folder.c_str());
  return context;
}

}  // namespace framework::gtk
