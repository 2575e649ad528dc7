// The engine's limit for the same reads: a bare WebKitGTK program whose page asks the minimal
// page extension of bench/ipc_roundtrip for each 1 MiB piece as a user message, and which
// answers with that piece's Base64 text, encoded before the page starts. The page decodes and
// checks as the shell's variant does. Prints "<MB/s> <decoder>".

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bare_window.hpp"
#include "give_up.hpp"
#include "payload.hpp"
#include "support/base64.hpp"

namespace {

std::vector<std::string> pieces;
std::uint32_t expected_checksum = 0;
int status = 1;

gboolean answer_fetch(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  GVariant* index = webkit_user_message_get_parameters(message);
  if (g_strcmp0(webkit_user_message_get_name(message), "fetch") != 0 || !index ||
      !g_variant_is_of_type(index, G_VARIANT_TYPE_UINT32))
    return FALSE;
  const auto i = g_variant_get_uint32(index);
  const char* text = i < pieces.size() ? pieces[i].c_str() : "";
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new("piece", g_variant_new_string(text)));
  return TRUE;
}

void on_title(GObject* view, GParamSpec*, gpointer) {
  const std::string title = bench::page_title(WEBKIT_WEB_VIEW(view));
  if (title.starts_with("failed:")) {
    std::fprintf(stderr, "bench: %s\n", title.c_str() + 7);
    gtk_main_quit();
    return;
  }
  if (!title.starts_with("done:")) return;
  if (bench::report_read(title.substr(5), expected_checksum)) status = 0;
  gtk_main_quit();
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  bench::run_bare_script(view, bench::read_loop("(i) => window.__benchFetch(i)"));
}

}  // namespace

int main(int argc, char** argv) {
  {
    const std::string bytes = bench::payload_bytes();
    expected_checksum = bench::checksum(bytes);
    for (std::size_t at = 0; at < bytes.size(); at += bench::PIECE_BYTES)
      pieces.push_back(
          support::base64_encode(std::string_view(bytes).substr(at, bench::PIECE_BYTES)));
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_web_extensions_directory(context, BARE_EXTENSION_DIR);
  WebKitWebView* view = bench::show_bare_view(context);
  g_signal_connect(view, "user-message-received", G_CALLBACK(answer_fetch), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  bench::give_up_later(&gtk_main_quit);
  bench::load_blank_page(view);
  gtk_main();
  return status;
}
