#pragma once

// The compiled-in configuration and the application context built from it at start-up.

#include <string>

#include <framework/app.hpp>
#include <framework/asset_store.hpp>
#include <support/semver.hpp>

namespace pelmor {

// The configuration as the build wrote it down (shell/pelmor.conf.json), nothing parsed yet.
struct ShellSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string plugins_json;  // the services' settings, keyed by service
  std::string package_name;
  std::string package_authors;
  std::string package_description;
  std::string package_package_name;
};

ShellSettings compiled_settings();

struct PackageIdentity {
  std::string name;
  support::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// What start-up builds before the application exists: the framework's context and the package
// identity, which `run` registers as application state.
struct ShellContext {
  framework::AppContext app;
  PackageIdentity package;
};

// Reads nothing from disk: the settings, the given local page store and the icon inside it.
// Fails only on malformed compiled-in values.
framework::Result<ShellContext> build_app_context(framework::AssetStore assets,
                                                  const ShellSettings& settings);
// With the compiled-in settings.
framework::Result<ShellContext> app_context(framework::AssetStore assets);

// The package version as text ("0.3.10").
std::string app_version(const framework::AppRef& app);

}  // namespace pelmor
