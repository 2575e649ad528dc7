// The smallest WebKitGTK program that shows the shell's start page: one GtkWindow holding one
// WebKitWebView, the page served from the shell's compiled-in store under the same scheme, host
// and content-security policy, so both programs load the same bytes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <framework/assets.hpp>

#include "marks.hpp"
#include "store_pages.hpp"
#include "window_watch.hpp"

int main(int argc, char** argv) {
  startup_bench::mark("main");
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  bench::serve_shell_pages(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  startup_bench::watch_first_show_and_load(window, WEBKIT_WEB_VIEW(view), &gtk_main_quit);
  gtk_widget_show_all(window);
  startup_bench::mark("setup_done");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), framework::local_page_url("index.html").c_str());
  gtk_main();
  return 0;
}
