#pragma once

// Self-update: a JSON manifest at a configured endpoint names the newest release and, per
// platform, the URL and the minisign signature of its installer. The service checks whether that
// release is newer than the running version, downloads its installer into memory, verifies the
// signature with the configured public key (the signature must also name the announced version
// in its trusted comment), and starts a verified installer, after which the application ends
// with exit code 0.
//
// Settings under "updater":
//   {"endpoints": ["https://…/latest.json"], "pubkey": "<base64 of a minisign public-key file>",
//    "requireSignedVersion": true, "windows": {"installMode": "passive"}}
// The running version is the application's configured version.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <support/byte_buffer.hpp>
#include <support/semver.hpp>

#include "framework/app_ref.hpp"
#include "framework/error.hpp"
#include "framework/plugin.hpp"

namespace framework {

// The platform this build installs for, as the manifest names it: the first key present wins.
inline constexpr std::string_view MSI_PLATFORM_KEY = "windows-x86_64-msi";
inline constexpr std::string_view PLATFORM_KEY = "windows-x86_64";

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the public-key file
  bool require_signed_version = true;
  std::string install_mode = "passive";
};

// The service's settings from the application's plugin settings; an error names what is wrong.
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& plugins);

// A newer release, as the check found it.
struct UpdateRecord {
  std::string version;          // normalised: the parsed version written back, without "v"
  std::string current_version;  // the running version
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 text
  std::string download_url;
  std::string signature;  // base64 of the minisign signature file
  std::chrono::seconds download_time_limit{1800};
};

// What a check needs, fixed when the checker is built.
class UpdateChecker {
 public:
  UpdateChecker(std::string endpoint, std::chrono::milliseconds time_limit,
                support::Version current_version, std::string user_agent);
  // None when there is no newer release for this platform (or the endpoint answered 204).
  Result<std::optional<UpdateRecord>> check_update() const;

 private:
  std::string endpoint_;
  std::chrono::milliseconds time_limit_;
  support::Version current_version_;
  std::string user_agent_;
};

// Registered as application state by the service.
class UpdateService {
 public:
  // `own_args` are the program's arguments after its path, handed to the installer for the
  // program's next start.
  UpdateService(AppRef app, UpdaterSettings settings, support::Version current_version,
                std::string user_agent, std::vector<std::string> own_args);

  Result<UpdateChecker> new_update_checker(std::chrono::milliseconds time_limit) const;
  // The installer's bytes, held once, only when they verify with `verify_update_signature`.
  Result<support::ByteBuffer> download_update(const UpdateRecord& record) const;
  Result<void> verify_update_signature(const UpdateRecord& record,
                                       std::span<const std::uint8_t> bytes) const;
  // Writes the installer into a new private temporary folder and starts it (no shell in
  // between). Once it has started, the application is asked to end with exit code 0 and the
  // framework's clean-up runs as its loop ends; the caller does nothing more. Does not verify:
  // call `verify_update_signature` on the same bytes first.
  Result<void> install_update(const UpdateRecord& record,
                              std::span<const std::uint8_t> bytes) const;

  const std::string& user_agent() const { return user_agent_; }

 private:
  AppRef app_;
  UpdaterSettings settings_;
  support::Version current_version_;
  std::string user_agent_;
  std::vector<std::string> own_args_;
};

// The service; the installer gets the process's own arguments.
std::unique_ptr<Plugin> update_plugin();
// The same with the given arguments (program path first), as a launcher would pass them.
std::unique_ptr<Plugin> update_plugin(std::vector<std::string> args);

}  // namespace framework
