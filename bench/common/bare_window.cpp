/*
 * Builds the bare WebKitGTK windows and drives them: a toplevel GtkWindow holding one new web
 * view, a fixed blank page to load, scripts run without waiting, and the title through which those
 * scripts report back.
 */
#include "bare_window.hpp"

#include "blank_page.hpp"

namespace bench {

WebKitWebView* show_bare_view(WebKitWebContext* context, WebKitUserContentManager* scripts) {
  // The content manager is set only when one is passed, so a null `scripts` leaves the view with
  // the one WebKit makes for it.
  auto* view = WEBKIT_WEB_VIEW(
      scripts ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                             scripts, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  return view;
}

void load_blank_page(WebKitWebView* view) {
  webkit_web_view_load_html(view, BLANK_PAGE, "http://localhost/");
}

void run_bare_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

std::string page_title(WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  // A null title, as before the page sets one, reads as empty.
  return title ? title : "";
}

}  // namespace bench
