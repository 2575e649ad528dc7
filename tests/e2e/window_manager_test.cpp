// The shell's windows under a real X11 window manager, started on the test's own display: what
// the manager frames and what it leaves frameless, which bare Xvfb cannot show.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "child_process.hpp"
#include "config/context.hpp"
#include "config/local_pages.hpp"
#include "dialog/dialog.hpp"
#include "harness.hpp"
#include "lib/about_window.hpp"
#include "shell_pages.hpp"

// After gtest: X11 defines macros (None, Bool) that clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace e2e {
namespace {

std::optional<pelmor::PackageIdentity> package;

// A window property of 32-bit items, as Xlib hands them over (in longs).
std::optional<std::vector<long>> cardinals(::Display* display, Window window, const char* name,
                                           Atom type) {
  Atom actual_type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64,
                                        False, type, &actual_type, &format, &count, &after, &data);
  std::optional<std::vector<long>> values;
  if (status == Success && data && actual_type == type && format == 32) {
    const auto* items = reinterpret_cast<const long*>(data);
    values.emplace(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

// Whether a window manager has taken the display: the root names a check window that names
// itself (the freedesktop window-manager rule), waiting for the root's property changes.
bool wait_for_window_manager(std::chrono::seconds limit) {
  ::Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, PropertyChangeMask);
  const auto taken = [&] {
    auto check = cardinals(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (!check || check->empty()) return false;
    const auto own =
        cardinals(display, static_cast<Window>((*check)[0]), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return own && !own->empty() && (*own)[0] == (*check)[0];
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ready = taken();
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    if (XPending(display) == 0) poll(&connection, 1, 500);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    ready = taken();
  }
  XCloseDisplay(display);
  return ready;
}

Window xid_of(const framework::PageWindow& window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(native(window)));
  return surface ? gdk_x11_window_get_xid(surface) : 0;
}

// What the manager says its frame adds on each side: left, right, top, bottom.
std::optional<std::array<long, 4>> frame_extents(const framework::PageWindow& window) {
  const Window xid = xid_of(window);
  if (!xid) return std::nullopt;
  auto values = cardinals(gdk_x11_display_get_xdisplay(gdk_display_get_default()), xid,
                          "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (!values || values->size() != 4) return std::nullopt;
  return std::array<long, 4>{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

// The extents once the manager has framed the mapped window.
std::optional<std::array<long, 4>> managed_extents(const framework::PageWindow& window) {
  std::optional<std::array<long, 4>> extents;
  wait_until([&] {
    if (!gtk_widget_get_mapped(GTK_WIDGET(native(window)))) return false;
    extents = frame_extents(window);
    return extents.has_value();
  });
  return extents;
}

class UnderAWindowManager : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    e2e::serve_shell_pages(setup());
    setup().local_pages["/main.html"] = {"<!doctype html><title>main</title>", "text/html", {}};
    framework::register_app_state(app(), std::make_shared<pelmor::PackageIdentity>(*package));
  }

  void TearDown() override {
    for (const auto& window : framework::list_windows(app())) {
      if (window.label() != "main") (void)framework::destroy_window(window);
    }
    wait_until([] { return framework::list_windows(app()).size() <= 1; });
    WindowTest::TearDown();
  }
};

TEST_F(UnderAWindowManager, FramesTheMainAndAboutWindowsButNotTheDialog) {
  framework::PageWindowSpec spec;
  spec.label = "main";
  spec.url = framework::PageUrl::local("main.html");
  spec.inner_size = framework::LogicalSize{900, 640};
  spec.position = framework::LogicalPosition{200, 120};
  auto main = open(std::move(spec));

  pelmor::open_about_window(app());
  std::optional<framework::PageWindow> about;
  ASSERT_TRUE(wait_until([&] {
    about = framework::find_window(app(), "about");
    return about.has_value();
  }));

  const auto number = pelmor::next_dialog_number.load();
  pelmor::show_dialog(app(), "Restart now?\n\nThe update is ready to install.", "Restart", "Later",
                      [](bool) {});
  auto dialog = framework::find_window(app(), "dialog-" + std::to_string(number));
  ASSERT_TRUE(dialog);

  struct Case {
    const char* name;
    const framework::PageWindow& window;
    bool framed;
  };
  for (const Case& c :
       {Case{"main", main, true}, Case{"about", *about, true}, Case{"dialog", *dialog, false}}) {
    SCOPED_TRACE(c.name);
    const auto extents = managed_extents(c.window);
    ASSERT_TRUE(extents) << "the window manager never framed the window";
    const auto [left, right, top, bottom] = *extents;
    if (c.framed) {
      // A title bar above, a border on the other sides (below it may hold a resize handle).
      EXPECT_GT(top, bottom);
      EXPECT_GT(left, 0);
      EXPECT_EQ(right, left);
      EXPECT_GE(bottom, left);
    } else {
      EXPECT_EQ(*extents, (std::array<long, 4>{0, 0, 0, 0}));
    }
  }

  // With no frame of its own the dialog's page stands centred over the main window's frame.
  GdkRectangle frame;
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(native(main))), &frame);
  int x = 0, y = 0;
  GtkWidget* view = GTK_WIDGET(view_of(*dialog));
  gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
  EXPECT_NEAR(x + gtk_widget_get_allocated_width(view) / 2.0, frame.x + frame.width / 2.0, 1.0);
  EXPECT_NEAR(y + gtk_widget_get_allocated_height(view) / 2.0, frame.y + frame.height / 2.0, 1.0);
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  using namespace e2e;
  const auto log = std::filesystem::temp_directory_path() /
                   ("pelmor-openbox-" + std::to_string(getpid()) + ".log");
  ChildProcess manager({"openbox", "--sm-disable"}, {}, {}, log.string());
  if (!manager.started() || !wait_for_window_manager(std::chrono::seconds(30))) {
    std::fprintf(stderr, "e2e: openbox did not take the display (see %s)\n", log.c_str());
    return 2;
  }
  auto context = pelmor::app_context(pelmor::local_page_store());
  if (!context) return 2;
  package = std::move(context->package);
  const int result = run_tests(argc, argv);
  std::filesystem::remove(log);
  return result;
}
