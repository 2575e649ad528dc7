/*
 * Turns the compiled-in settings into the start-up context. compiled_settings copies the build's
 * constants into a ShellSettings. build_app_context parses the services' JSON and the version,
 * wires the local page handler with the served content-security policy, decodes the window icon
 * and loads the command access table. Each malformed value ends the build with an error worded as
 * a failed unwrap, while the icon alone may fail quietly. app_context pairs the two, and
 * app_version reads the package identity back from application state.
 */
#include "config/context.hpp"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>
#include <shell_config.hpp>

#include "config/access_table.hpp"
#include "config/app_origin.hpp"
#include "config/csp.hpp"
#include "config/window_icon.hpp"

namespace pelmor {
namespace {

// The failure text of a malformed compiled-in value.
framework::Error unwrap_error(std::string_view text) {
  // Every failure of build_app_context carries this prefix ahead of the underlying error's text.
  return framework::Error{"called `Result::unwrap()` on an `Err` value: " + std::string(text)};
}

}  // namespace

ShellSettings compiled_settings() {
  return ShellSettings{
      .product_name = std::string(compiled::PRODUCT_NAME),
      .version = std::string(compiled::VERSION),
      .identifier = std::string(compiled::IDENTIFIER),
      .plugins_json = std::string(compiled::PLUGINS_JSON),
      .package_name = std::string(compiled::PACKAGE_NAME),
      .package_authors = std::string(compiled::PACKAGE_AUTHORS),
      .package_description = std::string(compiled::PACKAGE_DESCRIPTION),
      .package_package_name = std::string(compiled::PACKAGE_PACKAGE_NAME),
  };
}

framework::Result<ShellContext> build_app_context(framework::AssetStore assets,
                                                  const ShellSettings& settings) {
  ShellContext context;
  auto& config = context.app.config;
  config.product_name = settings.product_name;
  config.version = settings.version;
  config.identifier = settings.identifier;
  // Parsed with exceptions off, so malformed text yields a discarded value instead of throwing;
  // the object check below rejects that as well as valid JSON that is no object, such as an array
  // or null.
  config.plugins = nlohmann::json::parse(settings.plugins_json, nullptr, false);
  if (!config.plugins.is_object())
    return std::unexpected(unwrap_error("the service settings are no JSON object"));

  // The store moves into a shared const box, so the page handler stays copyable and every copy
  // serves from the same files.
  auto store = std::make_shared<const framework::AssetStore>(std::move(assets));
  // The served policy is computed once here from APP_ORIGIN, not from any development override,
  // and is captured by value; the dev_csp half is dropped.
  context.app.local_pages = [store,
                             csp = make_security_policy(APP_ORIGIN).csp](std::string_view path) {
    return framework::serve_local_page(*store, csp, path);
  };
  // A window icon that does not decode is no failure: windows then go without one.
  context.app.window_icon = decode_png_icon(window_icon_png());

  // Text that does not parse as a version fails the build; the parsed value, not the text, goes
  // into the package identity.
  auto version = support::parse_version(settings.version);
  if (!version) return std::unexpected(unwrap_error(version.error().text));
  context.package = PackageIdentity{
      .name = settings.package_name,
      .version = std::move(*version),
      .authors = settings.package_authors,
      .description = settings.package_description,
      .package_name = settings.package_package_name,
  };
  // The access table can fail like the other compiled-in values, and its failure is reported the
  // same way.
  auto access = default_command_access_table();
  if (!access) return std::unexpected(unwrap_error(access.error().text));
  context.app.access = std::move(*access);
  return context;
}

framework::Result<ShellContext> app_context(framework::AssetStore assets) {
  return build_app_context(std::move(assets), compiled_settings());
}

std::string app_version(const framework::AppRef& app) {
  return support::format_version(framework::app_state<PackageIdentity>(app).version);
}

}  // namespace pelmor
