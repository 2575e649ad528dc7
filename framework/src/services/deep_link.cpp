/*
 * Reads the deep-link schemes from the app config's plugin settings and registers a
 * DeepLinkService that holds them, together with the link found in the startup arguments. Those
 * arguments are the process's own unless the plugin was given some. The service keeps the current
 * link under a mutex, and forward_launch_args replaces it and emits DEEP_LINK_EVENT. Arguments
 * carry a link only when they are exactly the program plus one URL whose scheme is configured.
 */
#include "framework/services/deep_link.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/services/process_args.hpp"

namespace framework {
namespace {

// The configured schemes, in lower case as the URL parser gives schemes.
Result<std::vector<std::string>> configured_schemes(const AppConfig& config) {
  const auto& plugins = config.plugins;
  // Walks plugins, then "deep-link", then "desktop", then "schemes", and yields null at the first
  // level that is missing or not an object.
  const auto* schemes = [&]() -> const nlohmann::json* {
    if (!plugins.is_object() || !plugins.contains("deep-link")) return nullptr;
    const auto& settings = plugins["deep-link"];
    if (!settings.is_object() || !settings.contains("desktop")) return nullptr;
    const auto& desktop = settings["desktop"];
    if (!desktop.is_object() || !desktop.contains("schemes")) return nullptr;
    return &desktop["schemes"];
  }();
  // A string such as "schemes": "myapp" is rejected. An empty array is accepted, but then no link
  // ever matches.
  if (!schemes || !schemes->is_array())
    return fail("settings \"deep-link\": \"desktop\" needs a \"schemes\" array");
  std::vector<std::string> names;
  for (const auto& scheme : *schemes) {
    if (!scheme.is_string() || scheme.get_ref<const std::string&>().empty())
      return fail("settings \"deep-link\": every scheme must be a non-empty string");
    std::string name = scheme.get<std::string>();
    // Lowercases ASCII letters only: MyApp becomes myapp, and other bytes stay as they are.
    std::ranges::transform(name, name.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    names.push_back(std::move(name));
  }
  return names;
}

class DeepLinkPlugin final : public Plugin {
 public:
  explicit DeepLinkPlugin(std::optional<std::vector<std::string>> args) : args_(std::move(args)) {}
  std::string_view name() const override { return "deep-link"; }
  Result<void> setup(const AppRef& app) override {
    auto schemes = configured_schemes(app_config(app));
    if (!schemes) return std::unexpected(schemes.error());
    // A failure of process_args does not fail setup; it is handed to the service, which reports it
    // from startup_links.
    Result<std::vector<std::string>> args =
        args_ ? Result<std::vector<std::string>>(*args_) : process_args();
    register_app_state(
        app, std::make_shared<DeepLinkService>(app, std::move(*schemes), std::move(args)));
    return {};
  }

 private:
  std::optional<std::vector<std::string>> args_;
};

}  // namespace

DeepLinkService::DeepLinkService(AppRef app, std::vector<std::string> schemes,
                                 Result<std::vector<std::string>> startup_args)
    : app_(std::move(app)), schemes_(std::move(schemes)) {
  // current_ stays empty when the arguments could not be read.
  if (!startup_args) {
    startup_links_ = std::unexpected(startup_args.error());
    return;
  }
  current_ = link_in_args(*startup_args, schemes_);
  // At most one startup link: the one in the arguments, or none.
  startup_links_ = current_ ? std::optional(std::vector{*current_}) : std::nullopt;
}

Result<std::optional<std::vector<support::Url>>> DeepLinkService::startup_links() const {
  return startup_links_;
}

bool DeepLinkService::forward_launch_args(const std::vector<std::string>& args) {
  auto link = link_in_args(args, schemes_);
  if (!link) return false;
  {
    std::lock_guard lock(mutex_);
    current_ = link;
  }
  emit_app_event(app_, DEEP_LINK_EVENT, nlohmann::json::array({link->href()}).dump());
  return true;
}

std::optional<support::Url> DeepLinkService::current_link() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::optional<support::Url> DeepLinkService::link_in_args(const std::vector<std::string>& args,
                                                          const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  auto url = support::parse_url(args[1]);
  if (!url) return std::nullopt;
  // Compares the parsed scheme with the configured names, which were lowercased.
  if (std::ranges::find(schemes, url->scheme()) == schemes.end()) return std::nullopt;
  return *url;
}

std::unique_ptr<Plugin> deep_link_plugin() {
  return std::make_unique<DeepLinkPlugin>(std::nullopt);
}

std::unique_ptr<Plugin> deep_link_plugin(std::vector<std::string> args) {
  return std::make_unique<DeepLinkPlugin>(std::move(args));
}

}  // namespace framework
