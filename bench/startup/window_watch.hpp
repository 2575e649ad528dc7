#pragma once

// What both start-up variants watch of their window, so the two figures end at the same events.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace startup_bench {

// Marks "shown" at `window`'s first map and "loaded" at `view`'s first finished load (with a
// "uri <address>" line, so the driver sees which page it was), then calls `done` once both have
// passed.
void watch_first_show_and_load(GtkWidget* window, WebKitWebView* view, void (*done)());

}  // namespace startup_bench
