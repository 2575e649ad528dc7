#pragma once

#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/app_core.hpp"

namespace framework {

// What an AppBuilder gathers before `build_app`.
struct AppBuilder::Parts {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
  AppHandlers handlers;
  std::shared_ptr<Runtime> runtime;
};

}  // namespace framework
