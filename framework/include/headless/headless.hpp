#pragma once

// Drives an application on the headless backend from a test: the test's thread is the main
// thread, it plays the part of the pages and the window system, and it reads back what the
// program did. There is no display and no JavaScript; time is virtual.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <framework/app.hpp>
#include <framework/menu.hpp>

namespace framework::headless {

struct RecordedScript {
  std::string source;
  bool main_frame_only = false;
};

// One window as the program opened it and what was done to it since.
struct WindowRecord {
  PageWindowSpec spec;                       // as opened, without its handlers
  std::string url;                           // the current top document's URL
  std::vector<RecordedScript> page_scripts;  // run at the start of every document, in order
  std::vector<std::string> scripts_run;      // by run_page_script, in order
  bool page_lost = false;  // its page's process ended and it has not reloaded since
  int reloads = 0;
  std::string title;
  std::optional<Color> window_background;
  std::optional<Color> page_background;
  bool visible = false;
  int shown = 0, focused = 0, unminimized = 0;
  bool destroyed = false;
  // What the window's queries answer; settable by the test.
  double scale_factor = 1.0;
  PhysicalPosition outer_position;
  PhysicalSize outer_size;
  std::optional<std::string> query_failure;
};

// A menu entry as last shown.
struct MenuRecord {
  enum class Kind { Item, Submenu, Predefined };
  Kind kind = Kind::Item;
  std::string id;  // empty for a standard entry
  std::string text;
  std::optional<std::size_t> access_key;
  bool enabled = true;
  std::optional<std::string> accelerator;
  std::optional<PredefinedEntry::Kind> predefined;
  std::vector<MenuRecord> entries;
};

// The answer a page gets for a command call; empty until it comes.
struct CommandAnswer {
  bool ok = false;
  std::string text;  // JSON text when ok, else the error text
  friend bool operator==(const CommandAnswer&, const CommandAnswer&) = default;
};
class AnswerSlot {
 public:
  std::optional<CommandAnswer> get() const;
  int times_answered() const;

  struct State;
  explicit AnswerSlot(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

struct CommandRequest {
  std::string window = "main";
  std::string webview = "main";
  std::string name;
  std::string args_json = "{}";
  CallerOrigin origin = LocalOrigin{};
};

struct DownloadOutcome {
  DownloadId id = 0;  // names the download for finish_download
  bool allowed = false;
  std::string destination;  // as the handler left it
};

// A banner as the program handed it to the desktop's notification service.
struct PostedBanner {
  std::string app_name;
  std::string title;
  std::string body;
  friend bool operator==(const PostedBanner&, const PostedBanner&) = default;
};

// A sound as the program started it: its clip's bytes (where they lie) and its volume.
struct StartedSound {
  const unsigned char* clip = nullptr;
  std::size_t size = 0;
  float volume = 0;
};

// A save dialog as the program opened it.
struct SaveDialogRecord {
  std::string proposed_name;
  std::optional<std::filesystem::path> start_folder;
  std::optional<std::string> owner;  // the owner window's label
};

struct HeadlessOptions {
  // The backend's own page scripts, which run before the services'.
  std::vector<std::string> framework_scripts;
  // The window system cannot show an application menu: setting one fails with this text.
  std::optional<std::string> menu_failure = std::nullopt;
};

class HeadlessBackend;

// Each page-side action is one turn of the event loop: the event, then every job it caused,
// until the main thread and the runtime are idle.
class Driver {
 public:
  Driver(App app, std::shared_ptr<VirtualRuntime> runtime, HeadlessBackend& backend);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  const AppRef& app() const;

  // --- what pages and the window system do
  // A navigation of the window's top document: false when the navigation filter refused it (the
  // URL stays) or the text is no URL. An allowed one loads: started, then finished.
  bool load_url(std::string_view label, std::string_view url);
  // The user activates a link of the window's top document that leads to `url`: a navigation as
  // in load_url, unless `link` asks for a new window, which the new-window handler gets instead
  // while the window stays as it is.
  bool click_link(std::string_view label, std::string_view url, LinkActivation link);
  void change_title(std::string_view label, std::string title);
  void request_new_window(std::string_view label, std::string_view url);
  DownloadOutcome start_download(std::string_view label, std::string url, std::string destination);
  // The engine's end of download `id`, which start_download started.
  void finish_download(std::string_view label, DownloadId id, std::string url,
                       std::optional<std::string> path, bool success);
  AnswerSlot call_command(CommandRequest request);
  void request_close(std::string_view label);
  // The process of the window's page ends: scripts run nowhere until the window reloads, which
  // loads its URL again (started, then finished).
  void lose_page_process(std::string_view label, PageProcessLoss loss);
  void select_menu(std::string_view id);
  // The user answers the oldest open save dialog: a path, or none for cancel. False when no save
  // dialog is open.
  bool answer_save_dialog(std::optional<std::filesystem::path> chosen);

  // --- the loop and the clock
  void run_until_idle();
  void advance(std::chrono::milliseconds duration);

  // --- what the program did
  // The last window opened with the label, also when it was destroyed since.
  const WindowRecord* window(std::string_view label) const;
  WindowRecord* window(std::string_view label);
  std::vector<const WindowRecord*> opened_windows() const;  // in opening order
  std::vector<std::string> destroyed_windows() const;       // in order of destruction
  // URLs handed to the desktop's default handler, in order.
  std::vector<std::string> opened_external_urls() const;
  const std::vector<MenuRecord>& menu() const;
  const MenuRecord* menu_entry(std::string_view id) const;  // searched at every depth
  // The save dialogs open now, oldest first.
  std::vector<SaveDialogRecord> open_save_dialogs() const;
  void set_theme(Result<Theme> theme);
  // Makes the next window the program opens fail with `text`.
  void refuse_next_window(std::string text);
  std::optional<int> exit_code() const;
  bool restart_requested() const;
  bool ended() const;

  // --- the desktop's banners and sounds; the program may post and start them on any thread
  std::vector<PostedBanner> posted_banners() const;
  // Every later banner is refused with `text`; none accepts them again.
  void refuse_banners(std::optional<std::string> text);
  // Sounds started so far, in order. Nothing plays.
  std::vector<StartedSound> started_sounds() const;

  // --- fake services: later fakes of the platform services (process start) live in
  // src/headless/services/ and are reached from here; save dialogs and URLs opened outside are
  // the backend's own records above.

 private:
  void serve_main_thread();
  // Reports the loads of the windows that reloaded; false when none did.
  bool finish_reloads();
  // The engine's report of a load of `url` in the window: started, then finished.
  void load_page(const std::string& label, const support::Url& url);
  bool navigate(std::string_view label, std::string_view url,
                const std::optional<LinkActivation>& link);
  std::optional<App> app_;
  std::shared_ptr<VirtualRuntime> runtime_;
  HeadlessBackend& backend_;
};

// Builds the application on the headless backend and runs its setup hook as the loop's start.
// An error of the build or of the setup hook is answered instead of ending the process.
Result<std::unique_ptr<Driver>> start_app(AppBuilder builder, AppContext context,
                                          std::shared_ptr<VirtualRuntime> runtime,
                                          HeadlessOptions options = {});

}  // namespace framework::headless
