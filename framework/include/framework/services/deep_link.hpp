#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <support/url.hpp>

#include "framework/app_ref.hpp"
#include "framework/error.hpp"
#include "framework/plugin.hpp"

namespace framework {

// The event that carries a later link: a JSON array of URL strings.
inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";

// Links of the application's URL schemes that reach it from its command line. The schemes are
// the service's settings under "deep-link": {"desktop": {"schemes": ["mailto", ...]}}.
// A command line carries a link only when exactly one argument follows the program path and it
// is a URL of one of those schemes. Registered as application state by its service.
class DeepLinkService {
 public:
  DeepLinkService(AppRef app, std::vector<std::string> schemes,
                  Result<std::vector<std::string>> startup_args);

  // The link the program was started with, when there was one; an error when the program's
  // arguments could not be read.
  Result<std::optional<std::vector<support::Url>>> startup_links() const;
  // Takes the link of a later launch's arguments (program path first): records it as the
  // current link and emits DEEP_LINK_EVENT with it. True when a link was taken.
  bool forward_launch_args(const std::vector<std::string>& args);
  // The latest link taken, at start or from a later launch.
  std::optional<support::Url> current_link() const;

  // The link that `args` carries for `schemes`, if any.
  static std::optional<support::Url> link_in_args(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& schemes);

 private:
  AppRef app_;
  std::vector<std::string> schemes_;
  Result<std::optional<std::vector<support::Url>>> startup_links_;
  mutable std::mutex mutex_;  // guards current_
  std::optional<support::Url> current_;
};

// The service; its links at start come from the process's own arguments.
std::unique_ptr<Plugin> deep_link_plugin();
// The same with the given arguments (program path first), as a launcher would pass them.
std::unique_ptr<Plugin> deep_link_plugin(std::vector<std::string> args);

}  // namespace framework
