// What the backend reports of a window, passed to the window's handlers and the application's.

#include <atomic>
#include <utility>

#include "core/app_core.hpp"

namespace framework {

bool asks_for_new_window(const LinkActivation& link) {
  if (link.button == PointerButton::Middle) return true;
  return link.button != PointerButton::Other && (link.ctrl || link.shift);
}

bool AppCore::navigation_requested(const std::string& label, const support::Url& url,
                                   const std::optional<LinkActivation>& link) {
  auto entry = windows_.find(label);
  if (!entry) return false;
  // A window that takes no new windows keeps such a click as any other: its filter decides, as
  // the About window's opens its links in the browser.
  if (link && asks_for_new_window(*link) && entry->spec.new_window_handler) {
    new_window_requested(label, url);
    return false;
  }
  if (!entry->spec.navigation_filter) return true;
  return entry->spec.navigation_filter(url);
}

void AppCore::new_window_requested(const std::string& label, const support::Url& url) {
  // Deny is the only answer there is: a page never gets a window of its own.
  auto entry = windows_.find(label);
  if (entry && entry->spec.new_window_handler) (void)entry->spec.new_window_handler(url);
}

void AppCore::page_load(const std::string& label, PageLoadPhase phase, const support::Url& url) {
  auto entry = windows_.find(label);
  if (entry && entry->spec.page_load_handler)
    entry->spec.page_load_handler(PageWindow(ref(), label), phase, url);
}

void AppCore::title_changed(const std::string& label, const std::string& title) {
  auto entry = windows_.find(label);
  if (entry && entry->spec.title_change_handler)
    entry->spec.title_change_handler(PageWindow(ref(), label), title);
}

void AppCore::page_process_lost(const std::string& label, PageProcessLoss loss) {
  auto entry = windows_.find(label);
  if (entry && entry->spec.page_process_handler)
    entry->spec.page_process_handler(PageWindow(ref(), label), loss);
}

DownloadId new_download_id() {
  static std::atomic<DownloadId> next{1};
  return next.fetch_add(1);
}

bool AppCore::download(const std::string& label, DownloadStage stage) {
  auto entry = windows_.find(label);
  if (!entry) return false;
  if (!entry->spec.download_handler) return true;
  return entry->spec.download_handler(PageWindow(ref(), label), std::move(stage));
}

void AppCore::send_window_event(const std::shared_ptr<WindowEntry>& entry, WindowEventKind kind) {
  PageWindow window(ref(), entry->spec.label);
  if (auto own = windows_.event_handler(*entry)) own(window, kind);
  if (auto app_wide = handlers().window_event) app_wide(window, kind);
}

void AppCore::close_requested(const std::string& label) {
  auto entry = windows_.find(label);
  if (!entry) return;
  send_window_event(entry, WindowEventKind::CloseRequested);
  // A close request is never refused; when it ended the application, the loop's end takes the
  // windows down instead.
  if (exit_code()) return;
  (void)main_thread_.enqueue([this, label] {
    if (windows_.find(label)) backend_->destroy_window(label);
  });
}

void AppCore::destroyed(const std::string& label) {
  auto entry = windows_.remove(label);
  if (!entry) return;
  send_window_event(entry, WindowEventKind::Destroyed);
}

std::vector<PageScript> AppCore::page_scripts(const std::string& label) {
  std::vector<PageScript> scripts;
  for (auto& source : backend_->framework_scripts()) scripts.push_back({std::move(source), false});
  for (const auto& plugin : plugins_)
    for (auto& source : plugin->page_scripts()) scripts.push_back({std::move(source), false});
  auto entry = windows_.find(label);
  if (entry && !entry->spec.init_script.empty()) scripts.push_back({entry->spec.init_script, true});
  return scripts;
}

}  // namespace framework
