#pragma once

// Where the shell stands with its own updates, as the web app sees it.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app_ref.hpp"

namespace pelmor {

struct UpdateStatus {
  std::string state = "none";          // "none", "downloading" or "ready"
  std::optional<std::string> version;  // the new version, when one is downloading or ready
};

// {"state":…,"version":…} with the keys in this order.
nlohmann::json update_status_json(const UpdateStatus& status);

// The status for the `update_state` command. This build has no updater registered, so it is
// always "none" with no version until the updater joins here.
UpdateStatus current_update_status(const framework::AppRef& app);

}  // namespace pelmor
