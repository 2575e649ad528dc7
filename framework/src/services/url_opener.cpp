/*
 * UrlOpenerPlugin registers a UrlOpener as app state. open_external_url parses the URL and hands
 * its normalized href to the backend, so text that does not parse never reaches the backend.
 */
#include "framework/services/url_opener.hpp"

#include <string>

#include <support/url.hpp>

#include "core/app_core.hpp"
#include "framework/app.hpp"

namespace framework {
namespace {

class UrlOpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "url-opener"; }
  Result<void> setup(const AppRef& app) override {
    register_app_state(app, std::make_shared<UrlOpener>(app));
    return {};
  }
};

}  // namespace

Result<void> UrlOpener::open_external_url(std::string_view url) const {
  auto parsed = support::parse_url(url);
  if (!parsed) return fail("cannot open \"" + std::string(url) + "\": " + parsed.error().text);
  return core_of(app_).backend().open_external_url(parsed->href());
}

std::unique_ptr<Plugin> url_opener_plugin() {
  return std::make_unique<UrlOpenerPlugin>();
}

}  // namespace framework
