// Bare WebKitGTK programs, without the framework: one window on a blank page whose calls go
// through a minimal page extension's user messages ("extension"), through a main-world
// script-message handler with reply ("script-handler"), or that only reports its resident size,
// without a page extension ("memory") or with the minimal one loaded ("memory-extension").

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "page_loop.hpp"
#include "resident_size.hpp"

namespace {

constexpr const char* BLANK_PAGE = "<!doctype html><title>bench</title>";
constexpr int SETTLE_SECONDS = 3;

std::string mode;

gboolean answer_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  webkit_user_message_send_reply(message, webkit_user_message_new("pong", nullptr));
  return TRUE;
}

gboolean answer_script_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void on_title(GObject* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (!title || std::string(title).rfind("done:", 0) != 0) return;
  std::printf("%.3f\n", std::atof(title + 5));
  gtk_main_quit();
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (mode.starts_with("memory")) {
    g_timeout_add_seconds(
        SETTLE_SECONDS,
        [](gpointer) {
          std::printf("%llu\n",
                      static_cast<unsigned long long>(bench::resident_kib_with_children()));
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return;
  }
  std::string call = mode == "extension" ? "window.__benchPing()"
                                         : "window.webkit.messageHandlers.ping.postMessage(null)";
  std::string script = bench::page_loop(call, "(mean) => { document.title = 'done:' + mean; }");
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "extension";
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  if (mode == "extension" || mode == "memory-extension") {
    webkit_web_context_set_web_extensions_directory(context, BARE_EXTENSION_DIR);
  }
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  if (mode == "script-handler") {
    webkit_user_content_manager_register_script_message_handler_with_reply(scripts, "ping",
                                                                           nullptr);
    g_signal_connect(scripts, "script-message-with-reply-received::ping",
                     G_CALLBACK(answer_script_message), nullptr);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", scripts, nullptr));
  g_signal_connect(view, "user-message-received", G_CALLBACK(answer_user_message), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, BLANK_PAGE, "http://localhost/");
  gtk_main();
  return 0;
}
