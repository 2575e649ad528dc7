/*
 * Finds the first web view in a widget tree by a depth-first walk with an explicit stack, and
 * returns null when there is none.
 */
#include "web_view.hpp"

#include <vector>

namespace bench {

WebKitWebView* web_view_below(GtkWidget* top) {
  std::vector<GtkWidget*> pending{top};
  while (!pending.empty()) {
    GtkWidget* widget = pending.back();
    pending.pop_back();
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (GTK_IS_CONTAINER(widget)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
      for (GList* child = children; child; child = child->next)
        pending.push_back(GTK_WIDGET(child->data));
      // Only the list is freed; each child stays owned by its container.
      g_list_free(children);
    }
  }
  return nullptr;
}

}  // namespace bench
