#pragma once

// The seam between the platform-neutral core and a platform backend (GTK, headless). The core
// owns the window registry, handlers, menus model, command channel and state; a backend owns the
// native windows, web views and the event loop, and reports what happens to the core through
// `BackendEvents`. Every method runs on the main thread unless it says otherwise.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/error.hpp"
#include "framework/menu.hpp"
#include "framework/services/notification.hpp"
#include "framework/tasks.hpp"
#include "framework/window.hpp"

namespace framework {

// A page script in run order. Framework and service scripts run in every frame; a window's
// initialization script runs in the top frame only.
struct PageScript {
  std::string source;
  bool main_frame_only = false;
};

// A save dialog to show: the proposed file name, the folder it opens in (the platform's choice
// when none) and the label of the open window that owns it (none for no owner).
struct SaveDialogRequest {
  std::string proposed_name;
  std::optional<std::filesystem::path> start_folder;
  std::optional<std::string> owner;
};
// Called once on the main thread with the chosen path, or none when the dialog was cancelled.
using SaveDialogDone = std::function<void(std::optional<std::filesystem::path>)>;

// What a backend reports to the core; called on the main thread.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // Top-document navigation of a window: true allows it. `link` says how the user activated the
  // link that the navigation follows, when one did.
  virtual bool navigation_requested(const std::string& label, const support::Url& url,
                                    const std::optional<LinkActivation>& link) = 0;
  virtual void new_window_requested(const std::string& label, const support::Url& url) = 0;
  virtual void page_load(const std::string& label, PageLoadPhase phase,
                         const support::Url& url) = 0;
  virtual void title_changed(const std::string& label, const std::string& title) = 0;
  // The process that ran the window's page ended; the page is gone until the window reloads.
  virtual void page_process_lost(const std::string& label, PageProcessLoss loss) = 0;
  virtual bool download(const std::string& label, DownloadStage stage) = 0;
  virtual void close_requested(const std::string& label) = 0;
  // The native window is gone; the core drops it from the registry and sends the destroyed event.
  virtual void destroyed(const std::string& label) = 0;
  virtual void menu_selected(const std::string& id) = 0;
  // A page called a command. `args_json` is read before the call returns. `reply` is called once
  // with (ok, JSON text or error text), on any thread; the backend carries it back to the page.
  virtual void command_called(const std::string& label, const std::string& webview,
                              std::string name, std::string_view args_json, CallerOrigin origin,
                              CommandReply::Sink reply) = 0;
  // The page scripts of a window in run order: framework, services, then the window's own.
  virtual std::vector<PageScript> page_scripts(const std::string& label) = 0;
  virtual LocalPageResponse serve_local_page(std::string_view path) = 0;
  // Runs the main-thread jobs queued so far.
  virtual void run_main_thread_jobs() = 0;
  // Any thread: runs `job` on the main thread (at once when called there). Once the loop has
  // ended it fails, and the job is dropped on the calling thread without running.
  virtual Result<void> post_main_thread_job(Job job) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Fails when the platform cannot run windows (no display, a missing part of the backend).
  virtual Result<void> attach(BackendEvents& events, const AppContext& context) = 0;
  // Scripts of the backend's own that run first in every document, before the services' scripts
  // (for a page side of the command channel that is a script). None by default.
  virtual std::vector<std::string> framework_scripts() { return {}; }
  // Runs the event loop until `quit`; `ready` runs once when the loop has started.
  virtual void run(const std::function<void()>& ready) = 0;
  virtual void quit() = 0;
  // Any thread: main-thread jobs were queued; the loop must call run_main_thread_jobs soon.
  virtual void wake() = 0;

  virtual Result<void> create_window(const PageWindowSpec& spec) = 0;
  // Tears the native window down; the backend then reports `destroyed`.
  virtual void destroy_window(const std::string& label) = 0;
  virtual Result<void> show(const std::string& label) = 0;
  virtual Result<void> focus(const std::string& label) = 0;
  virtual Result<void> unminimize(const std::string& label) = 0;
  virtual Result<void> set_title(const std::string& label, const std::string& title) = 0;
  virtual Result<void> set_window_background(const std::string& label, Color color) = 0;
  virtual Result<void> set_page_background(const std::string& label, Color color) = 0;
  virtual Result<void> run_script(const std::string& label, const std::string& script) = 0;
  virtual Result<void> reload(const std::string& label) = 0;
  virtual Result<Theme> theme(const std::string& label) = 0;
  virtual Result<double> scale_factor(const std::string& label) = 0;
  virtual Result<PhysicalPosition> outer_position(const std::string& label) = 0;
  virtual Result<PhysicalSize> outer_size(const std::string& label) = 0;
  virtual void* native_handle(const std::string& label) = 0;

  // Hands a URL to the desktop's default handler for its scheme (the system browser for web
  // links). A backend that cannot reach the desktop answers an error.
  virtual Result<void> open_external_url(const std::string& url) {
    return fail("this backend cannot open \"" + url + "\" outside the application");
  }

  // Any thread. A banner through the desktop's notification daemon; returns without waiting for
  // its answer, which `done` gets (see NotificationService).
  virtual void post_notification(std::string_view app_name, const SystemNotification& notification,
                                 NotificationDone done);
  // Any thread. Hands a clip to the default audio output's player; returns at once.
  virtual void spawn_audio_clip(std::string_view app_name, std::span<const unsigned char> clip,
                                float volume);
  // Shows a save dialog that asks before it replaces a file; returns at once.
  virtual void ask_save_path(const SaveDialogRequest& request, SaveDialogDone done) = 0;

  virtual Result<void> set_menu(const AppMenu& menu) = 0;
  // An item of the current menu changed its text or enabled flag.
  virtual void menu_item_changed(const AppMenuItem& item) = 0;
};

// A new id for a download a backend reports; ids are never reused within the process.
DownloadId new_download_id();

// Whether a link activated so asks for a new window, as on the desktop's browsers: the middle
// button, or Ctrl or Shift with the first button or a key. A page's script that catches such
// clicks before the engine sees them keeps to the same rule.
bool asks_for_new_window(const LinkActivation& link);

// Defined by the backend library the program links (framework_gtk or framework_headless).
std::unique_ptr<Backend> make_backend();

}  // namespace framework
