#include "lib/navigation.hpp"

#include <optional>

#include <framework/app.hpp>
#include <framework/assets.hpp>
#include <framework/services/url_opener.hpp>

#include "config/origin.hpp"

namespace pelmor {

// The origin is fixed at build time, yet it is asked for on every navigation and finished load.
const std::optional<support::Origin>& parsed_app_origin() {
  static const std::optional<support::Origin> app = []() -> std::optional<support::Origin> {
    auto parsed = support::parse_url(app_origin());
    if (!parsed) return std::nullopt;
    return parsed->origin();
  }();
  return app;
}

bool is_app_origin(const support::Url& url) {
  const auto& app = parsed_app_origin();
  return app && url.origin() == *app;
}

bool is_local_page(const support::Url& url) {
  return framework::is_local_page_url(url);
}

void open_in_browser(const framework::AppRef& app, std::string_view url) {
  (void)framework::app_state<framework::UrlOpener>(app).open_external_url(url);
}

}  // namespace pelmor
