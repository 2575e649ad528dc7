#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/app_ref.hpp"
#include "framework/error.hpp"

namespace framework {

// A service added to the application. Services are set up in the order they were added, while
// the application is built and before the setup hook runs; a service registers its own
// application state there.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual Result<void> setup(const AppRef& app) = 0;
  // Scripts run at the start of every document, after the framework's own and before a window's
  // initialization script.
  virtual std::vector<std::string> page_scripts() const { return {}; }
};

}  // namespace framework
