#pragma once

// Start-up, the main window and its navigation rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <framework/app.hpp>
#include <framework/window.hpp>
#include <support/url.hpp>

#include "canvas.hpp"
#include "config/context.hpp"
#include "main_window.hpp"

namespace pelmor {

inline constexpr std::string_view MAIN_WINDOW_TITLE = "Pelmor";
inline constexpr int EXIT_MAIN_WINDOW_CLOSED = 0;

// Builds the application and runs it; answers the process's exit code.
int run();
// The same with other settings than the compiled-in ones, for a program built for tests.
int run(const ShellSettings& settings);
// The services, state and handlers of the application, before its context exists. The services
// read `launch_args` (program path first) in place of the process's arguments when given.
framework::AppBuilder assemble_app(std::optional<std::vector<std::string>> launch_args);

// Parts of `run`, each on the main thread.
framework::Result<void> on_setup(const framework::AppRef& app);
void on_window_close_request(const framework::PageWindow& window, framework::WindowEventKind kind);
framework::Result<void> add_dev_capability(const framework::AppRef& app);

framework::Result<void> create_main_window(const framework::AppRef& app);
// The main window's script at the start of every top document: the loading screen, then the
// bridge script for `origin`.
std::string main_window_init_script(std::string_view origin);
bool on_main_navigation(const framework::AppRef& app, const support::Url& url);
framework::NewWindowAnswer on_main_new_window(const framework::AppRef& app,
                                              const support::Url& url);
void on_main_title_changed(const framework::PageWindow& window, const std::string& title);
// The window title for a document title: the title as it is, or "Pelmor" when it holds nothing
// but Unicode white space.
std::string main_window_title(std::string_view document_title);

}  // namespace pelmor
