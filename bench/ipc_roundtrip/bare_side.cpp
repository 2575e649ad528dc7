// Bare WebKitGTK programs, without the framework: one window on a blank page whose calls go
// through a minimal page extension's user messages ("extension"), through a main-world
// script-message handler with reply ("script-handler"), or that only reports its resident size,
// without a page extension ("memory") or with the minimal one loaded ("memory-extension").

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bare_window.hpp"
#include "page_loop.hpp"
#include "process_tree.hpp"

namespace {

// Seconds to wait after the load before reading memory, so that startup work in both processes
// settles.
constexpr int SETTLE_SECONDS = 3;

// Taken from the first argument, "extension" when none; memory modes are told apart with
// starts_with.
std::string mode;

// Every user message gets "pong" whatever its name. Messages come only when the extension is
// loaded, so in "extension" mode these are pings.
gboolean answer_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  webkit_user_message_send_reply(message, webkit_user_message_new("pong", nullptr));
  return TRUE;
}

// The reply is a JavaScript null made in the sender's context; returning TRUE marks the message
// handled, so the page's promise resolves.
gboolean answer_script_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// page_loop's completion sets "done:<mean>". The mean is printed with three decimals as the single
// number the driver reads.
void on_title(GObject* view, GParamSpec*, gpointer) {
  const std::string title = bench::page_title(WEBKIT_WEB_VIEW(view));
  if (!title.starts_with("done:")) return;
  std::printf("%.3f\n", std::atof(title.c_str() + 5));
  gtk_main_quit();
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Memory modes run no script. After the settle time they print the resident KiB of this process
  // and its children, then quit.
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
  // Modes other than "extension" post to the "ping" handler, which is registered only in
  // "script-handler" mode.
  std::string call = mode == "extension" ? "window.__benchPing()"
                                         : "window.webkit.messageHandlers.ping.postMessage(null)";
  bench::run_bare_script(view,
                         bench::page_loop(call, "(mean) => { document.title = 'done:' + mean; }"));
}

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "extension";
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // Only extension modes get the directory, so "memory" measures a program with no page extension
  // at all.
  if (mode == "extension" || mode == "memory-extension") {
    webkit_web_context_set_web_extensions_directory(context, BARE_EXTENSION_DIR);
  }
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  if (mode == "script-handler") {
    // A null world name registers the handler in the main script world.
    webkit_user_content_manager_register_script_message_handler_with_reply(scripts, "ping",
                                                                           nullptr);
    g_signal_connect(scripts, "script-message-with-reply-received::ping",
                     G_CALLBACK(answer_script_message), nullptr);
  }
  WebKitWebView* view = bench::show_bare_view(context, scripts);
  g_signal_connect(view, "user-message-received", G_CALLBACK(answer_user_message), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  bench::load_blank_page(view);
  gtk_main();
  // The status is 0 in every mode; the printed figure is the only result.
  return 0;
}
