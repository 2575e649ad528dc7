#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace bench {

// The web view somewhere below a framework window's native widget (`top` may be null), for the
// engine's own signals the framework does not pass on; null if there is none.
WebKitWebView* web_view_below(GtkWidget* top);

}  // namespace bench
