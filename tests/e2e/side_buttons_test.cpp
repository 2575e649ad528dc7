// The mouse's side buttons, pressed on the X server itself: the page must see them as the DOM's
// back and forward buttons, which the engine on its own reports as button 0.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "harness.hpp"

// After gtest: X11 defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace e2e {
namespace {

constexpr int CLIENT_X = 120, CLIENT_Y = 70;

// Records every press and release the page sees, with where it landed.
constexpr const char* RECORDING_PAGE = R"(<!doctype html><title>buttons</title>
<style>html, body { margin: 0; height: 100%; } #pad { height: 100%; }</style>
<div id='pad'></div>
<script>
window.seen = [];
// Neither may change what the program dispatches.
window.MouseEvent = function() { throw new Error('replaced'); };
document.elementFromPoint = () => null;
for (const type of ['mousedown', 'mouseup']) {
  document.getElementById('pad').addEventListener(type, (e) => window.seen.push({
    type: e.type, button: e.button, buttons: e.buttons, x: e.clientX, y: e.clientY,
    shift: e.shiftKey, bubbles: e.bubbles, cancelable: e.cancelable, composed: e.composed}));
}
</script>)";

json seen(const std::string& type, int button, int buttons, bool shift) {
  return {{"type", type},    {"button", button},   {"buttons", buttons},
          {"x", CLIENT_X},   {"y", CLIENT_Y},      {"shift", shift},
          {"bubbles", true}, {"cancelable", true}, {"composed", true}};
}

TEST(SideButtons, ReachThePageAsBackAndForwardWithPointerAndModifiers) {
  setup().local_pages["/buttons.html"] = {RECORDING_PAGE, "text/html", {}};
  framework::PageWindowSpec spec;
  spec.label = "buttons";
  spec.url = framework::PageUrl::local("buttons.html");
  spec.inner_size = framework::LogicalSize{400, 300};
  spec.position = framework::LogicalPosition{40, 30};
  Observed observed;
  auto window = open_loaded(std::move(spec), observed);
  ASSERT_TRUE(window) << window.error().text;

  GtkWidget* toplevel = GTK_WIDGET(framework::native_window_handle(*window));
  ASSERT_TRUE(wait_until([&] {
    int x = 0, y = 0;
    GdkWindow* gdk_window = gtk_widget_get_window(toplevel);
    if (!gdk_window || !gtk_widget_get_mapped(toplevel)) return false;
    gdk_window_get_origin(gdk_window, &x, &y);
    return x == 40 && y == 30;
  }));

  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(display, &event_base, &error_base, &major, &minor));
  KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  XTestFakeMotionEvent(display, -1, 40 + CLIENT_X, 30 + CLIENT_Y, CurrentTime);
  XTestFakeButtonEvent(display, 8, True, CurrentTime);
  XTestFakeButtonEvent(display, 8, False, CurrentTime);
  XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeButtonEvent(display, 9, True, CurrentTime);
  XTestFakeButtonEvent(display, 9, False, CurrentTime);
  XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XFlush(display);

  json events;
  EXPECT_TRUE(wait_until(
      [&] {
        auto result = run_js(*window, "return window.seen;");
        if (result) events = *result;
        return events.size() >= 4;
      },
      5s));
  // A moment more, so that a late duplicate from the engine would be caught too.
  pause(300ms);
  auto result = run_js(*window, "return window.seen;");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, json::array({seen("mousedown", 3, 8, false), seen("mouseup", 3, 0, false),
                                  seen("mousedown", 4, 16, true), seen("mouseup", 4, 0, true)}))
      << result->dump();
  close(*window, observed);
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  return e2e::run_tests(argc, argv);
}
