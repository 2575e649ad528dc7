/*
 * Prints a mark at the window's first map and at the view's first finished load, keeping both
 * flags in file-level state. The stored callback runs once, from whichever handler sets the second
 * flag.
 */
#include "window_watch.hpp"

#include <cstdio>

#include "marks.hpp"

namespace startup_bench {

namespace {

bool shown = false;
bool loaded = false;
void (*when_done)() = nullptr;

void done_if_both() {
  if (shown && loaded) when_done();
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer) {
  if (!shown) {
    mark("shown");
    shown = true;
    done_if_both();
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // Earlier load stages and any later finished loads pass without a mark.
  if (event != WEBKIT_LOAD_FINISHED || loaded) return;
  mark("loaded");
  std::printf("uri %s\n", webkit_web_view_get_uri(view));
  std::fflush(stdout);
  loaded = true;
  done_if_both();
}

}  // namespace

void watch_first_show_and_load(GtkWidget* window, WebKitWebView* view, void (*done)()) {
  when_done = done;
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace startup_bench
