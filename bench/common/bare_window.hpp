#pragma once

// The bare WebKitGTK variants, which the framework's are measured against: one GtkWindow holding
// one web view, the size of the framework variants' windows, on the same blank page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace bench {

// Shows an 800x600 window holding a new view of `context`, with `scripts` as its content manager
// when given (else the view's own).
WebKitWebView* show_bare_view(WebKitWebContext* context,
                              WebKitUserContentManager* scripts = nullptr);

// Loads BLANK_PAGE at http://localhost/.
void load_blank_page(WebKitWebView* view);

// Runs `script` in the page without waiting for its value: the page reports through its title.
void run_bare_script(WebKitWebView* view, const std::string& script);

// The page's title, empty while it has none.
std::string page_title(WebKitWebView* view);

}  // namespace bench
