/*
 * Reads the "updater" object from the plugins' settings into UpdaterSettings, and fails at the
 * first bad field with a message prefixed `settings "updater":`. endpoints and pubkey are
 * required. requireSignedVersion and windows.installMode are optional; when absent,
 * UpdaterSettings keeps its defaults for them.
 */
#include <nlohmann/json.hpp>

#include "framework/services/update.hpp"

namespace framework {

Result<UpdaterSettings> read_updater_settings(const nlohmann::json& plugins) {
  const auto invalid = [](std::string what) { return fail("settings \"updater\": " + what); };
  if (!plugins.is_object() || !plugins.contains("updater") || !plugins["updater"].is_object())
    return invalid("missing");
  const auto& updater = plugins["updater"];
  UpdaterSettings settings;

  const auto endpoints = updater.find("endpoints");
  // Requiring a non-empty list here is what lets UpdateService use endpoints.front() without
  // checking.
  if (endpoints == updater.end() || !endpoints->is_array() || endpoints->empty())
    return invalid("\"endpoints\" must be a non-empty array of URLs");
  for (const auto& endpoint : *endpoints) {
    // A single non-string entry fails the whole read, for example a 3 among URLs.
    if (!endpoint.is_string()) return invalid("every endpoint must be a string");
    settings.endpoints.push_back(endpoint.get<std::string>());
  }

  const auto pubkey = updater.find("pubkey");
  if (pubkey == updater.end() || !pubkey->is_string())
    return invalid("\"pubkey\" must be a string");
  settings.pubkey = pubkey->get<std::string>();

  if (const auto required = updater.find("requireSignedVersion"); required != updater.end()) {
    if (!required->is_boolean()) return invalid("\"requireSignedVersion\" must be true or false");
    settings.require_signed_version = required->get<bool>();
  }

  if (const auto windows = updater.find("windows"); windows != updater.end()) {
    if (!windows->is_object()) return invalid("\"windows\" must be an object");
    if (const auto mode = windows->find("installMode"); mode != windows->end()) {
      // The one install mode whose installer switches this service knows.
      if (*mode != "passive") return invalid("\"windows\" \"installMode\" must be \"passive\"");
      settings.install_mode = "passive";
    }
  }
  return settings;
}

}  // namespace framework
