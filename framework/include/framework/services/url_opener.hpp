#pragma once

#include <memory>
#include <string_view>

#include "framework/app_ref.hpp"
#include "framework/error.hpp"
#include "framework/plugin.hpp"

namespace framework {

// Opens URLs outside the application with the desktop's default handler for their scheme.
// Registered as application state by its service. It installs no page script: pages never
// open anything outside by themselves; the application decides which links leave.
class UrlOpener {
 public:
  explicit UrlOpener(AppRef app) : app_(std::move(app)) {}
  // Main thread. Fails when `url` is no URL or the desktop cannot open it.
  Result<void> open_external_url(std::string_view url) const;

 private:
  AppRef app_;
};

std::unique_ptr<Plugin> url_opener_plugin();

}  // namespace framework
