/*
 * Reports each download of a web context to the core, from request to finish. watch_downloads
 * keeps one Watch alive for as long as the context's "download-started" handler, and gives it to
 * every download's "decide-destination" handler. There the window label is found, the core is
 * asked, and the destination is set. A Tracked record then links the download's "failed" and
 * "finished" signals, so that the finish reaches the same window under the same id.
 */
#include "gtk/download_watch.hpp"

#include <filesystem>

namespace framework::gtk {

namespace {

// Shared by every download of the context and deleted by the "download-started" connection's
// destroy notify, so it lives exactly as long as that handler.
struct Watch {
  BackendEvents& events;
  FolderResolver folders;
  ViewLabel label_of;
};

// One download the core allowed, until it finished.
struct Tracked {
  // The label is kept from the moment of decision, so the finish is reported to that window even
  // when the view is gone by then.
  Watch& watch;
  DownloadId id;
  std::string label;
  bool failed = false;
};

std::string request_url(WebKitDownload* download) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  return uri ? uri : "";
}

// The server's name for the file, reduced to a plain file name.
std::string safe_file_name(const char* suggested) {
  // filename() drops any directory part, so "../../x.txt" becomes "x.txt". A name that ends in a
  // separator yields an empty name, which becomes "download".
  std::string name = suggested ? std::filesystem::path(suggested).filename().string() : "";
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

// This only records the failure; on_finished reads the flag, because the engine emits "finished"
// after "failed" and the outcome is reported once, there.
void on_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<Tracked*>(data)->failed = true;
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  DownloadFinished finished;
  finished.id = tracked->id;
  finished.url = request_url(download);
  // A download that never got a destination reports an empty path.
  if (const char* destination = webkit_download_get_destination(download)) {
    finished.path = destination;
  }
  finished.success = !tracked->failed;
  tracked->watch.events.download(tracked->label, finished);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  // A download started in a frame belongs to the view of the frame's page, so it reaches the
  // handler of that view's window like one of the top document.
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto label = view ? watch.label_of(view) : std::nullopt;
  // A download with no known window is cancelled; returning TRUE still marks the decision as
  // taken, so no other handler proposes a destination.
  if (!label) {
    webkit_download_cancel(download);
    return TRUE;
  }
  DownloadRequested request;
  request.id = new_download_id();
  request.url = request_url(download);
  // Falls back to the system's temporary folder when no Downloads folder can be resolved.
  const auto folder = watch.folders.downloads_folder().value_or(g_get_tmp_dir());
  request.destination = (folder / safe_file_name(suggested)).string();
  // The core's handler may rewrite request.destination; the value left after this call is the one
  // handed to the engine.
  if (!watch.events.download(*label, &request)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, request.destination.c_str());
  // Freed by the "finished" connection's destroy notify when that connection goes. The "failed"
  // connection uses the same pointer without a notify of its own.
  auto* tracked = new Tracked{watch, request.id, *label};
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), tracked);
  g_signal_connect_data(
      download, "finished", G_CALLBACK(on_finished), tracked,
      [](gpointer data, GClosure*) { delete static_cast<Tracked*>(data); }, GConnectFlags(0));
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

}  // namespace

void watch_downloads(WebKitWebContext* context, BackendEvents& events, FolderResolver folders,
                     ViewLabel label_of) {
  auto* watch = new Watch{events, std::move(folders), std::move(label_of)};
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started), watch,
      [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags(0));
}

}  // namespace framework::gtk
