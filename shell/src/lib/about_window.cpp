/*
 * Builds the single About window: a lookup by label either focuses the open one or opens the local
 * About page at a fixed, unresizable size, with version, commit and platform set through an init
 * script. Its navigation filter keeps local and "about:" pages in the window and sends web links
 * to the system browser.
 */
#include "lib/about_window.hpp"

#include <utility>

#include <framework/window.hpp>
#include <support/json.hpp>

#include "config/context.hpp"
#include "lib/lost_page.hpp"
#include "lib/navigation.hpp"

namespace pelmor {

std::string about_window_title() {
  return "About Pelmor for " + std::string(PLATFORM_NAME);
}

std::string about_script(std::string_view version, std::string_view commit) {
  // Each value passes through json_quote, so a version or commit holding quotes or backslashes
  // still gives valid script text.
  return "window.__PELMOR_VERSION__ = " + support::json_quote(version) +
         "; window.__PELMOR_COMMIT__ = " + support::json_quote(commit) +
         "; window.__PELMOR_PLATFORM__ = " + support::json_quote(PLATFORM_NAME) + ";";
}

void open_about_window(const framework::AppRef& app) {
  if (auto open = framework::find_window(app, ABOUT_WINDOW_LABEL)) {
    (void)framework::focus_window(*open);
    return;
  }
  framework::PageWindowSpec spec;
  spec.label = std::string(ABOUT_WINDOW_LABEL);
  spec.url = framework::PageUrl::local("about.html");
  spec.title = about_window_title();
  spec.inner_size = framework::LogicalSize{ABOUT_WINDOW_WIDTH, ABOUT_WINDOW_HEIGHT};
  spec.resizable = false;
  spec.minimizable = false;
  spec.maximizable = false;
  spec.centered = true;
  spec.init_script = about_script(app_version(app), BUILD_COMMIT);
  // The filter keeps its own clone of the app reference because it is called on later navigations,
  // after this function has returned.
  spec.navigation_filter = [app = framework::clone_app_ref(app)](const support::Url& url) {
    return on_about_navigation(app, url);
  };
  spec.page_process_handler = reload_lost_page();
  // Nothing to report to: the next choice of the menu item tries again.
  (void)framework::open_web_window(app, std::move(spec));
}

bool on_about_navigation(const framework::AppRef& app, const support::Url& url) {
  if (is_local_page(url)) return true;
  const auto scheme = url.scheme();
  if (scheme == "about") return true;
  if (scheme == "https" || scheme == "http") open_in_browser(app, url.href());
  return false;
}

}  // namespace pelmor
