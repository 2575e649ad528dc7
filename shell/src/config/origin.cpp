/*
 * Chooses the web app's origin between the build's development override and APP_ORIGIN.
 */
#include "config/origin.hpp"

#include <shell_config.hpp>

#include "config/app_origin.hpp"

namespace pelmor {

std::optional<std::string_view> dev_origin_override() {
  // An empty compiled override means that none is set.
  if (compiled::DEV_ORIGIN_OVERRIDE.empty()) return std::nullopt;
  return compiled::DEV_ORIGIN_OVERRIDE;
}

std::string_view app_origin() {
  return dev_origin_override().value_or(APP_ORIGIN);
}

}  // namespace pelmor
