// The framework's own permission manifests. Neither the framework nor its services offer pages a
// command to call, so each manifest only describes its area, with an empty default set: a
// capability may name it, and it grants nothing.

#include <array>
#include <utility>

#include "framework/access.hpp"

namespace framework {

std::map<std::string, PermissionManifest, std::less<>> framework_permission_manifests() {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> AREAS = {{
      {"core:app", "The application: its identity, exit and restart."},
      {"core:channel", "The page-to-program command channel and its access check."},
      {"core:event", "Named application events."},
      {"core:image", "Images, such as the default window icon."},
      {"core:menu", "The application menu and its items."},
      {"core:path", "The application's data, cache and download folders."},
      {"core:state", "The registry of application-wide state."},
      {"core:webview", "Web views: page scripts, scripts run in pages, local pages."},
      {"core:window", "Top-level windows: showing, focus, titles, backgrounds and queries."},
      {"deep-link", "The deep-link service: link schemes and the links the program started with."},
      {"dialog", "The file-dialog service: native open and save dialogs."},
      {"notification", "The notification service: system banners and their permission state."},
      {"opener", "The URL-opener service: opening links in the system browser."},
      {"single-instance", "The single-instance service: one running program per user."},
      {"updater", "The update service: signed self-update over HTTPS."},
  }};
  std::map<std::string, PermissionManifest, std::less<>> manifests;
  for (auto [key, description] : AREAS) {
    PermissionManifest manifest;
    manifest.default_set = PermissionSet{"default", std::string(description), {}};
    manifests.emplace(std::string(key), std::move(manifest));
  }
  return manifests;
}

}  // namespace framework
