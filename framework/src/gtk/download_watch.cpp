#include "gtk/download_watch.hpp"

#include <filesystem>

namespace framework::gtk {

namespace {

struct Watch {
  BackendEvents& events;
  ViewLabel label_of;
};

// One download the core allowed, until it finished.
struct Tracked {
  Watch& watch;
  std::string label;
  bool failed = false;
};

std::filesystem::path downloads_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return g_get_home_dir();
}

// The server's name for the file, reduced to a plain file name.
std::string safe_file_name(const char* suggested) {
  std::string name = suggested ? std::filesystem::path(suggested).filename().string() : "";
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<Tracked*>(data)->failed = true;
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  DownloadFinished finished;
  finished.url = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (const char* destination = webkit_download_get_destination(download)) {
    finished.path = destination;
  }
  finished.success = !tracked->failed;
  tracked->watch.events.download(tracked->label, finished);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto label = view ? watch.label_of(view) : std::nullopt;
  if (!label) {
    webkit_download_cancel(download);
    return TRUE;
  }
  DownloadRequested request;
  request.url = webkit_uri_request_get_uri(webkit_download_get_request(download));
  request.destination = (downloads_folder() / safe_file_name(suggested)).string();
  if (!watch.events.download(*label, &request)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, request.destination.c_str());
  auto* tracked = new Tracked{watch, *label};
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

void watch_downloads(WebKitWebContext* context, BackendEvents& events, ViewLabel label_of) {
  auto* watch = new Watch{events, std::move(label_of)};
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started), watch,
      [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags(0));
}

}  // namespace framework::gtk
