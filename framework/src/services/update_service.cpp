/*
 * Sets up the updater and carries out its three steps. UpdatePlugin's setup reads the updater
 * settings and the app's version, then registers an UpdateService as app state. The service hands
 * out UpdateCheckers, which fetch the manifest from the first endpoint and choose a newer release.
 * download_update fetches the installer and verifies its minisign signature before returning the
 * bytes. install_update starts the installer and exits the app. install_update does no
 * verification of its own, so it should be given the bytes that download_update returned.
 */
#include <cstdlib>

#include <support/base64.hpp>
#include <support/http.hpp>
#include <support/minisign.hpp>
#include <support/url.hpp>

#include "framework/app.hpp"
#include "framework/services/process_args.hpp"
#include "framework/services/update.hpp"
#include "services/installer.hpp"
#include "services/update_manifest.hpp"

namespace framework {
namespace {

// Copies the bytes one for one into a string for the parsers that take text.
std::string text_of(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

// Only https reaches the endpoint; plain http only on this machine's loopback, where nothing
// travels over a network.
Result<void> check_endpoint(const std::string& endpoint) {
  auto url = support::parse_url(endpoint);
  if (!url) return fail("invalid update endpoint \"" + endpoint + "\": " + url.error().text);
  if (url->scheme() == "https") return {};
  const auto host = url->hostname();
  if (url->scheme() == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost"))
    return {};
  return fail("the update endpoint must be an https URL: \"" + endpoint + "\"");
}

class UpdatePlugin final : public Plugin {
 public:
  explicit UpdatePlugin(std::optional<std::vector<std::string>> args) : args_(std::move(args)) {}
  std::string_view name() const override { return "updater"; }
  Result<void> setup(const AppRef& app) override {
    const auto& config = app_config(app);
    auto settings = read_updater_settings(config.plugins);
    if (!settings) return std::unexpected(settings.error());
    // Without a version there is nothing to compare a manifest's version against, so setup fails.
    if (!config.version) return fail("the application has no version to compare updates with");
    auto version = support::parse_version(*config.version);
    if (!version) return fail("the application's version: " + version.error().text);
    Result<std::vector<std::string>> args =
        args_ ? Result<std::vector<std::string>>(*args_) : process_args();
    if (!args) return std::unexpected(args.error());
    std::vector<std::string> own_args;
    // Everything after the first argument is kept for the installer command; an empty list stays
    // empty.
    if (!args->empty()) own_args.assign(args->begin() + 1, args->end());
    // The product name falls back to the identifier. The agent reads like "Name-updater/1.4.0",
    // built from the version text as configured rather than as parsed.
    const std::string product = config.product_name.value_or(config.identifier);
    register_app_state(app, std::make_shared<UpdateService>(
                                app, std::move(*settings), std::move(*version),
                                product + "-updater/" + *config.version, std::move(own_args)));
    return {};
  }

 private:
  std::optional<std::vector<std::string>> args_;
};

}  // namespace

UpdateChecker::UpdateChecker(std::string endpoint, std::chrono::milliseconds time_limit,
                             support::Version current_version, std::string user_agent)
    : endpoint_(std::move(endpoint)),
      time_limit_(time_limit),
      current_version_(std::move(current_version)),
      user_agent_(std::move(user_agent)) {}

Result<std::optional<UpdateRecord>> UpdateChecker::check_update() const {
  support::HttpRequest request;
  request.url = endpoint_;
  request.headers = {"Accept: application/json"};
  request.user_agent = user_agent_;
  request.time_limit = time_limit_;
  // A manifest body larger than MAX_MANIFEST_SIZE (4 MiB) is refused while it arrives.
  request.size_limit = MAX_MANIFEST_SIZE;
  auto response = support::http_get(request);
  if (!response) return fail(response.error().text);
  // 204 means no update and no body is read; any other status outside 200–299 fails.
  if (response->status == 204) return std::nullopt;
  if (response->status < 200 || response->status > 299)
    return fail("Could not fetch a valid release JSON from the remote");
  auto manifest = read_update_manifest(response->body.text());
  if (!manifest) return std::unexpected(manifest.error());
  return choose_update(*manifest, current_version_);
}

UpdateService::UpdateService(AppRef app, UpdaterSettings settings, support::Version current_version,
                             std::string user_agent, std::vector<std::string> own_args)
    : app_(std::move(app)),
      settings_(std::move(settings)),
      current_version_(std::move(current_version)),
      user_agent_(std::move(user_agent)),
      own_args_(std::move(own_args)) {}

Result<UpdateChecker> UpdateService::new_update_checker(
    std::chrono::milliseconds time_limit) const {
  // read_updater_settings refuses an empty endpoints list, so front() is valid here. Only this
  // first endpoint is used, and it is checked on every call rather than once at setup.
  const std::string& endpoint = settings_.endpoints.front();
  if (auto checked = check_endpoint(endpoint); !checked) return std::unexpected(checked.error());
  return UpdateChecker(endpoint, time_limit, current_version_, user_agent_);
}

Result<support::ByteBuffer> UpdateService::download_update(const UpdateRecord& record) const {
  support::HttpRequest request;
  request.url = record.download_url;
  request.headers = {"Accept: application/octet-stream"};
  request.user_agent = user_agent_;
  request.time_limit = record.download_time_limit;
  request.size_limit = MAX_INSTALLER_SIZE;
  auto response = support::http_get(request);
  if (!response) return fail(response.error().text);
  if (response->status < 200 || response->status > 299)
    return fail("Download request failed with status: " +
                support::http_status_text(response->status));
  // The body is returned only after its signature verifies, so callers never get unverified bytes
  // from this method.
  if (auto verified = verify_update_signature(record, response->body.bytes()); !verified)
    return std::unexpected(verified.error());
  return std::move(response->body);
}

Result<void> UpdateService::verify_update_signature(const UpdateRecord& record,
                                                    std::span<const std::uint8_t> bytes) const {
  // The configured key and the record's signature are both base64 of minisign file text, so each
  // is decoded before it is parsed.
  const auto key_file = support::base64_decode(settings_.pubkey);
  if (!key_file) return fail("the configured update public key is not base64");
  auto key = support::parse_minisign_public_key(text_of(*key_file));
  if (!key) return fail(key.error().text);

  const auto signature_file = support::base64_decode(record.signature);
  if (!signature_file)
    return fail(
        "The update signature could not be decoded: it must be the contents of the signature "
        "file as a string, encoded in base64");
  auto signature = support::parse_minisign_signature(text_of(*signature_file));
  if (!signature) return fail(signature.error().text);
  if (auto verified = support::verify_minisign(*key, *signature, bytes); !verified)
    return fail(verified.error().text);
  // Beyond the bytes, the signature's trusted comment is checked against the record's version,
  // under the require_signed_version setting.
  if (auto bound = support::check_signed_version(signature->trusted_comment, record.version,
                                                 settings_.require_signed_version);
      !bound)
    return fail(bound.error().text);
  return {};
}

Result<void> UpdateService::install_update(const UpdateRecord&,
                                           std::span<const std::uint8_t> bytes) const {
  auto installer = find_installer(bytes);
  if (!installer) return std::unexpected(installer.error());
  auto written = write_installer(*installer);
  if (!written) return std::unexpected(written.error());
  const auto command =
      installer_command(installer->kind, written->path(), own_args_, std::getenv("SYSTEMROOT"));
  // If the installer cannot be started, the error is returned, the folder is not kept and the app
  // keeps running.
  if (auto started = start_installer(command); !started) return started;
  // The installer now runs from its folder and replaces the program; the folder stays for it.
  written->keep();
  // The app exits only once the installer has started.
  exit_app(app_, 0);
  return {};
}

std::unique_ptr<Plugin> update_plugin() {
  return std::make_unique<UpdatePlugin>(std::nullopt);
}

std::unique_ptr<Plugin> update_plugin(std::vector<std::string> args) {
  return std::make_unique<UpdatePlugin>(std::move(args));
}

}  // namespace framework
