#pragma once

// The end-to-end harness: one application of the framework's GTK backend per test program, with
// the tests running on its main thread inside the event loop. A test opens windows, waits on
// conditions while the loop keeps turning, and reads results back from the page.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/commands.hpp"
#include "framework/window.hpp"

namespace e2e {

using json = nlohmann::json;
using namespace std::chrono_literals;

// A row of a table of cases. A case prints as its name, in test listings and failure texts, and
// `case_name` names its test after it.
struct Case {
  const char* name;
};
inline std::ostream& operator<<(std::ostream& out, const Case& row) {
  return out << row.name;
}
inline constexpr auto case_name = [](const auto& info) { return std::string(info.param.name); };

// What the application of the test program is built with. The scripts and the access table are
// read when the application is built; tests may change the handler and the pages between steps.
struct Setup {
  std::vector<std::string> service_scripts;  // scripts of a service, in every document
  framework::CommandAccessTable access;
  std::function<bool(framework::CommandCall)> commands;
  std::function<void(const std::string& id)> menu;                  // menu choices
  std::map<std::string, framework::LocalPageResponse> local_pages;  // by request path ("/a.html")
};

Setup& setup();
const framework::AppRef& app();

// Grants `command` to the window labelled `window`, for the local pages or, with `remote`, for the
// pages matching that URL pattern.
void grant(const std::string& command, const std::string& window,
           const std::optional<std::string>& remote);

// Builds the application and runs every test inside its loop; the exit code is the tests'.
int run_tests(int argc, char** argv);

// Turns the loop until `done` holds or the time is up; answers `done`'s last value.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
// Keeps the loop turning for `duration`.
void pause(std::chrono::milliseconds duration);

// A window opened by a test, with what its handlers saw.
struct Observed {
  std::vector<std::string> loads_finished;
  std::vector<std::string> navigations;  // every URL the navigation filter was asked about
  std::vector<std::string> new_windows;
  std::vector<framework::DownloadFinished> downloads_finished;
  bool destroyed = false;
};

// Opens a window (the spec's handlers are wrapped to record into `observed`) and waits until
// its first page has finished loading.
framework::Result<framework::PageWindow> open_loaded(framework::PageWindowSpec spec,
                                                     Observed& observed);
// Destroys a window and waits until it is gone.
void close(const framework::PageWindow& window, Observed& observed);

// A test that opens windows: those still open when it ends are closed.
class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override;
  // Opens a window as `open_loaded` does; a window that does not open fails the test.
  framework::PageWindow open(framework::PageWindowSpec spec);

  std::vector<std::unique_ptr<Observed>> observed;  // of every window opened, in order
  // The windows to close at the end; a test that closes them itself clears it.
  std::vector<std::pair<framework::PageWindow, Observed*>> opened;
};

// The GTK window of a page window.
GtkWindow* native(const framework::PageWindow& window);

// The first widget of `type` in the tree below `root` (itself included), or null.
GtkWidget* find_widget(GtkWidget* root, GType type);
// The web view of a window, or null when the window is gone.
WebKitWebView* view_of(const framework::PageWindow& window);

// The items of a menu or menu bar in order, separators left out; their labels, with "_" before
// an access key; the last item showing `text` (null when none shows it).
std::vector<GtkMenuItem*> menu_items(GtkMenuShell* shell);
std::vector<std::string> labels_of(GtkMenuShell* shell);
GtkMenuItem* item_labelled(GtkMenuShell* shell, const std::string& text);

// Clicks `button` (X's numbering: 1 the first, 2 the middle) at `x`, `y` of the page in `view` (CSS
// pixels at zoom 1) through the X server, as a person would with the pointer, holding the key
// `held` (an X key symbol, 0 for none) down meanwhile.
void click_in_page(WebKitWebView* view, double x, double y, unsigned button = 1,
                   unsigned long held = 0);

// Runs `body` as the body of an async function in the window's top document and answers the
// awaited value; a thrown error or rejection becomes {"error": text}.
framework::Result<json> run_js(const framework::PageWindow& window, const std::string& body);

// Writes a PNG of what the window's web view shows.
framework::Result<void> snapshot(const framework::PageWindow& window,
                                 const std::filesystem::path& file);

// The pixels of a PNG that `snapshot` wrote, each as 0xRRGGBB.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;  // row after row

  std::uint32_t at(int x, int y) const {
    return rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x)];
  }
};
framework::Result<Pixels> read_pixels(const std::filesystem::path& file);

// The light or dark colour scheme for what opens afterwards, as the desktop's GTK settings hand it
// to windows and pages.
void prefer_dark(bool dark);

// The pixels the window's web view shows once its fonts have loaded and two frames have been
// drawn since, kept as `name`.png in the test's temporary folder.
framework::Result<Pixels> painted_pixels(const framework::PageWindow& window,
                                         const std::string& name);

// Whether each channel of `seen` lies within `tolerance` of `expected` (both 0xRRGGBB): colour
// management and rounding may move a channel by a step or two.
::testing::AssertionResult colour_near(std::uint32_t seen, std::uint32_t expected,
                                       int tolerance = 2);

}  // namespace e2e
