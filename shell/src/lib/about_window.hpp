#pragma once

// The About window: one at a time, showing the local About page with the shell's version, build
// commit and platform handed over as page globals.

#include <string>
#include <string_view>

#include <framework/app_ref.hpp>
#include <support/url.hpp>

namespace pelmor {

inline constexpr std::string_view ABOUT_WINDOW_LABEL = "about";
inline constexpr std::string_view PLATFORM_NAME = "Windows";
inline constexpr double ABOUT_WINDOW_WIDTH = 360;
inline constexpr double ABOUT_WINDOW_HEIGHT = 480;

// Six hexadecimal digits of the commit the program was built from, fixed by the build.
extern const std::string_view BUILD_COMMIT;

// "About Pelmor for Windows".
std::string about_window_title();
// Sets __PELMOR_VERSION__, __PELMOR_COMMIT__ and __PELMOR_PLATFORM__ for the About page.
std::string about_script(std::string_view version, std::string_view commit);

// Focuses the open About window, or opens one; a window that cannot be built is dropped
// silently. Main thread.
void open_about_window(const framework::AppRef& app);
// Local pages and "about:" load in place, web links go to the system browser, the rest is refused.
bool on_about_navigation(const framework::AppRef& app, const support::Url& url);

}  // namespace pelmor
