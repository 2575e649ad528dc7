// The application's state objects by type, and its configuration.

#include <utility>

#include "core/app_core.hpp"
#include "core/fatal.hpp"

namespace framework {

// Returns whatever StateRegistry::add reports for this type.
bool register_app_state(const AppRef& app, std::type_index type, std::shared_ptr<void> value) {
  return app.core().states().add(type, std::move(value));
}

std::shared_ptr<void> find_app_state(const AppRef& app, std::type_index type) {
  return app.core().states().find(type);
}

void missing_app_state(std::type_index type) {
  fatal("application state of type " + type_name(type) + " was asked for but never registered");
}

// The reference lives in the core's context and stays valid while the core does.
const AppConfig& app_config(const AppRef& app) {
  return app.core().context().config;
}

}  // namespace framework
