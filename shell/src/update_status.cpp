/*
 * Serializes an update status to JSON, a missing version as null; the current status is always the
 * default one.
 */
#include "update_status.hpp"

namespace pelmor {

nlohmann::json update_status_json(const UpdateStatus& status) {
  nlohmann::json json = nlohmann::json::object();
  json["state"] = status.state;
  json["version"] = status.version ? nlohmann::json(*status.version) : nlohmann::json(nullptr);
  return json;
}

UpdateStatus current_update_status(const framework::AppRef&) {
  return UpdateStatus{};
}

}  // namespace pelmor
