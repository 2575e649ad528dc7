// The smallest WebKitGTK program that shows the shell's start page: one GtkWindow holding one
// WebKitWebView, the page served from the shell's compiled-in store under the same scheme, host
// and content-security policy, so both programs load the same bytes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include <framework/asset_store.hpp>
#include <framework/assets.hpp>

#include "app_origin.hpp"
#include "csp.hpp"
#include "local_pages.hpp"
#include "marks.hpp"
#include "window_watch.hpp"

namespace {

struct Pages {
  framework::AssetStore store = pelmor::local_page_store();
  std::string csp = pelmor::make_security_policy(pelmor::APP_ORIGIN).csp;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& pages = *static_cast<const Pages*>(data);
  auto page = framework::serve_local_page(pages.store, pages.csp,
                                          webkit_uri_scheme_request_get_path(request));
  const auto size = static_cast<gint64>(page.body.size());
  auto* body = new std::string(std::move(page.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

int main(int argc, char** argv) {
  startup_bench::mark("main");
  gtk_init(&argc, &argv);
  static Pages pages;
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string scheme(framework::LOCAL_PAGE_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &pages, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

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
