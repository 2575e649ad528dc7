#pragma once

// Routing of links into the web app: "mailto:" links become its compose page, "pelmor" domain
// links the settings page of the domain. A path waits in `Compose` until the web app's origin
// has finished loading in the main window, and is then delivered by a page script.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <framework/app_ref.hpp>
#include <framework/window.hpp>

namespace pelmor {

// The longest "mailto:" link, in bytes, that is routed.
inline constexpr std::size_t MAX_MAILTO_LEN = 8192;

// Application state. At most one path waits: a newer one replaces an older one.
struct Compose {
  std::mutex mutex;                          // guards pending_route only
  std::optional<std::string> pending_route;  // an in-app path
  std::atomic<bool> app_ready{false};        // the web app's origin finished loading
};

// "mailto:" in any letter case at the start, and at most MAX_MAILTO_LEN bytes in all.
bool is_routable_mailto(std::string_view text);

// The page script that shows `path` in the web app at `origin`: in the same document, after the
// paths it still holds for the engine, when the page is on that origin; else by loading the
// origin followed by the path.
std::string route_script(std::string_view path, std::string_view origin);

// All of these run on the main thread.
void open_mailto(const framework::AppRef& app, std::string_view link);
void handle_deep_link(const framework::AppRef& app, std::string_view link);
void navigate_to(const framework::AppRef& app, std::string_view path);
void deliver_pending_route(const framework::AppRef& app);
void bring_main_window_forward(const framework::AppRef& app);
// The payload is a JSON array of URL strings; anything else is ignored as a whole.
void on_deep_link_event(const framework::AppRef& app, const std::string& payload);
void on_second_instance(const framework::AppRef& app, std::vector<std::string> args,
                        std::string working_folder);
void on_main_page_load(const framework::PageWindow& window, framework::PageLoadPhase phase,
                       const support::Url& url);
// The web app went with its page's process: routes wait for the page that comes back.
void on_main_page_lost(const framework::PageWindow& window);

}  // namespace pelmor
