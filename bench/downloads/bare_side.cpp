// The bare variant: one WebKitGTK view that downloads the file straight to its destination.
//
//   bench_downloads_bare <page URL> <destination file>
// prints "ms <milliseconds from the click to the engine's finish>".

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "bare_window.hpp"
#include "clock.hpp"
#include "give_up.hpp"

namespace {

// Set from the second argument before the page loads; on_decide_destination hands it to every
// download.
std::string destination;
// Zero until the page's first finished load; once set, later finished loads do not click again,
// and on_finished prints a figure only after a click.
std::int64_t clicked_at = 0;
// Starts at 1, so a run that gives up before any download starts exits with failure; a started
// download sets it to 0 and a failed one back to 1.
int status = 1;

// Returning TRUE means the destination is decided here, so the engine writes straight to the
// chosen file.
gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_set_destination(download, destination.c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer) {
  std::fprintf(stderr, "bench: the download failed: %s\n", error->message);
  status = 1;
}

// WebKitGTK emits "finished" after "failed" too; on_failed has then already set status to 1, so a
// failed download prints no figure but still quits the loop.
void on_finished(WebKitDownload*, gpointer) {
  if (clicked_at != 0 && status == 0) {
    std::printf("ms %.1f\n",
                static_cast<double>(downloads_bench::monotonic_ns() - clicked_at) / 1e6);
    std::fflush(stdout);
  }
  gtk_main_quit();
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  status = 0;
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // Only the first finished load triggers the click; the timestamp is taken just before the script
  // runs.
  if (event != WEBKIT_LOAD_FINISHED || clicked_at != 0) return;
  clicked_at = downloads_bench::monotonic_ns();
  bench::run_bare_script(view, downloads_bench::CLICK);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <page URL> <destination file>\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  destination = argv[2];
  WebKitWebContext* context = webkit_web_context_new();
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  WebKitWebView* view = bench::show_bare_view(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_uri(view, argv[1]);
  // If no download finishes in time the loop quits with status as it stands, usually 1.
  bench::give_up_later([] { gtk_main_quit(); });
  gtk_main();
  return status;
}
