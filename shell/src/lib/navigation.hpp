#pragma once

// What the shell's windows tell apart when a page navigates, and where links that leave the
// shell go. Shared by the main window, link routing, the About window and dialogs.

#include <optional>
#include <string_view>

#include <framework/app_ref.hpp>
#include <support/url.hpp>

namespace pelmor {

// The web app's effective origin, parsed; none if it does not parse.
const std::optional<support::Origin>& parsed_app_origin();
// The URL is on the web app's effective origin.
bool is_app_origin(const support::Url& url);
// The URL is one of the pages the program carries.
bool is_local_page(const support::Url& url);
// Hands the URL to the desktop's browser; a failure is dropped, as the page has nothing to show.
void open_in_browser(const framework::AppRef& app, std::string_view url);

}  // namespace pelmor
