/*
 * Drives an application under the headless backend as if a loop and a web engine were running.
 * Each simulated event (a load, a click, a title, a download, a command, a close, a menu choice)
 * is passed to the backend's event sink, and run_until_idle then serves main-thread jobs and the
 * virtual runtime until nothing is left. The backend's records (windows, dialogs, banners, sounds)
 * are read back through the driver. start_app builds the application, serves early jobs, enters
 * the loop and settles it. Destroying the driver finishes the core.
 */
#include <utility>

#include "core/app_core.hpp"
#include "headless/headless_backend.hpp"

namespace framework::headless {

// Shared by an AnswerSlot and the answer callback of a command; the mutex guards both fields,
// because the callback is free to be called from another thread.
struct AnswerSlot::State {
  std::mutex mutex;
  std::optional<CommandAnswer> answer;
  // Counts every answer given, while `answer` keeps only the first.
  int times = 0;
};

std::optional<CommandAnswer> AnswerSlot::get() const {
  std::lock_guard lock(state_->mutex);
  return state_->answer;
}

int AnswerSlot::times_answered() const {
  std::lock_guard lock(state_->mutex);
  return state_->times;
}

Driver::Driver(App app, std::shared_ptr<VirtualRuntime> runtime, HeadlessBackend& backend)
    : runtime_(std::move(runtime)), backend_(backend) {
  app_.emplace(std::move(app));
}

Driver::~Driver() {
  app_->ref().core().finish();
}

const AppRef& Driver::app() const {
  return app_->ref();
}

// Each round serves the queue, then lets the runtime settle while serving the queue between its
// steps. It stops once the core is finished or the queue is empty with no reload pending. Because
// of the `||`, reloads are handled only after the queue has emptied.
void Driver::run_until_idle() {
  auto& core = app_->ref().core();
  auto pump = [this] { serve_main_thread(); };
  do {
    pump();
    runtime_->settle(pump);
  } while (!core.finished() && (core.main_thread().has_jobs() || finish_reloads()));
}

bool Driver::finish_reloads() {
  // Taking the list empties it first, so reloads asked for during these loads wait for the next
  // round. A true return makes run_until_idle go round again.
  auto labels = std::exchange(backend_.reloading, {});
  for (const auto& label : labels) {
    auto* record = backend_.open_window(label);
    // Labels of windows that have closed are skipped, as are records whose URL no longer parses.
    if (!record) continue;
    if (auto url = support::parse_url(record->url)) load_page(label, *url);
  }
  return !labels.empty();
}

// Every simulated load succeeds: Finished follows Started at once, with no failure in between.
void Driver::load_page(const std::string& label, const support::Url& url) {
  backend_.events().page_load(label, PageLoadPhase::Started, url);
  backend_.events().page_load(label, PageLoadPhase::Finished, url);
}

void Driver::advance(std::chrono::milliseconds duration) {
  runtime_->advance(duration, [this] { serve_main_thread(); });
  run_until_idle();
}

// Jobs are run in batches until the queue is empty or the program asks to quit.
void Driver::serve_main_thread() {
  auto& core = app_->ref().core();
  while (!backend_.quit_requested() && core.main_thread().has_jobs()) core.run_main_thread_jobs();
  // Once the program asked to quit, the loop serves nothing more: it ends, which also answers
  // work that waits for the main thread.
  if (backend_.quit_requested()) core.finish();
}

bool Driver::load_url(std::string_view label, std::string_view url) {
  return navigate(label, url, std::nullopt);
}

bool Driver::click_link(std::string_view label, std::string_view url, LinkActivation link) {
  return navigate(label, url, link);
}

// Returns false, without serving the loop, when no window has the label or the URL does not parse.
// Otherwise the loop is served whether or not the navigation was allowed. An empty `link` marks a
// load that no link click made.
bool Driver::navigate(std::string_view label, std::string_view url,
                      const std::optional<LinkActivation>& link) {
  auto* record = backend_.open_window(label);
  auto parsed = support::parse_url(url);
  if (!record || !parsed) return false;
  std::string name(label);
  auto& events = backend_.events();
  bool allowed = events.navigation_requested(name, *parsed, link);
  if (allowed) {
    // The record keeps the normalised address, so a later reload loads this exact URL.
    record->url = parsed->href();
    load_page(name, *parsed);
  }
  run_until_idle();
  return allowed;
}

void Driver::change_title(std::string_view label, std::string title) {
  backend_.events().title_changed(std::string(label), title);
  run_until_idle();
}

void Driver::lose_page_process(std::string_view label, PageProcessLoss loss) {
  if (auto* record = backend_.open_window(label)) {
    record->page_lost = true;
    backend_.events().page_process_lost(std::string(label), loss);
  }
  run_until_idle();
}

void Driver::request_new_window(std::string_view label, std::string_view url) {
  // An address that does not parse raises no event, but the loop is still served.
  if (auto parsed = support::parse_url(url))
    backend_.events().new_window_requested(std::string(label), *parsed);
  run_until_idle();
}

DownloadOutcome Driver::start_download(std::string_view label, std::string url,
                                       std::string destination) {
  DownloadRequested request{new_download_id(), std::move(url), std::move(destination)};
  DownloadOutcome outcome;
  outcome.id = request.id;
  // The handler receives a pointer to the request and may change its destination; the outcome
  // reports the destination as it stands after the call.
  outcome.allowed = backend_.events().download(std::string(label), &request);
  outcome.destination = std::move(request.destination);
  run_until_idle();
  return outcome;
}

void Driver::finish_download(std::string_view label, DownloadId id, std::string url,
                             std::optional<std::string> path, bool success) {
  (void)backend_.events().download(std::string(label),
                                   DownloadFinished{id, std::move(url), std::move(path), success});
  run_until_idle();
}

AnswerSlot Driver::call_command(CommandRequest request) {
  auto state = std::make_shared<AnswerSlot::State>();
  backend_.events().command_called(request.window, request.webview, std::move(request.name),
                                   request.args_json, std::move(request.origin),
                                   [state](bool ok, std::string text) {
                                     std::lock_guard lock(state->mutex);
                                     ++state->times;
                                     // Only the first answer is kept; `times` still counts
                                     // repeated calls, so a test can see a command answered twice.
                                     if (!state->answer) state->answer = CommandAnswer{ok, text};
                                   });
  run_until_idle();
  // The slot shares the state with the callback, so an answer that comes after this call still
  // shows up in it.
  return AnswerSlot(state);
}

void Driver::request_close(std::string_view label) {
  backend_.events().close_requested(std::string(label));
  run_until_idle();
}

void Driver::select_menu(std::string_view id) {
  backend_.events().menu_selected(std::string(id));
  run_until_idle();
}

bool Driver::answer_save_dialog(std::optional<std::filesystem::path> chosen) {
  auto& dialogs = backend_.save_dialogs;
  // Dialogs are answered oldest first; false when none is waiting.
  if (dialogs.empty()) return false;
  auto done = std::move(dialogs.front().second);
  dialogs.erase(dialogs.begin());
  done(std::move(chosen));
  run_until_idle();
  return true;
}

std::vector<SaveDialogRecord> Driver::open_save_dialogs() const {
  std::vector<SaveDialogRecord> open;
  for (const auto& dialog : backend_.save_dialogs) open.push_back(dialog.first);
  return open;
}

const WindowRecord* Driver::window(std::string_view label) const {
  return backend_.window(label);
}
WindowRecord* Driver::window(std::string_view label) {
  return backend_.window(label);
}
std::vector<const WindowRecord*> Driver::opened_windows() const {
  return backend_.windows();
}
std::vector<std::string> Driver::destroyed_windows() const {
  return backend_.destroyed();
}
const std::vector<MenuRecord>& Driver::menu() const {
  return backend_.menu();
}
const MenuRecord* Driver::menu_entry(std::string_view id) const {
  return backend_.menu_entry(id);
}
void Driver::set_theme(Result<Theme> theme) {
  backend_.theme_answer = std::move(theme);
}
void Driver::refuse_next_window(std::string text) {
  backend_.refuse_next_window = std::move(text);
}
std::vector<PostedBanner> Driver::posted_banners() const {
  return backend_.posted_banners();
}

void Driver::refuse_banners(std::optional<std::string> text) {
  backend_.refuse_banners(std::move(text));
}

std::vector<StartedSound> Driver::started_sounds() const {
  return backend_.started_sounds();
}

std::vector<std::string> Driver::opened_external_urls() const {
  return backend_.opened_urls();
}
std::optional<int> Driver::exit_code() const {
  return app_->ref().core().exit_code();
}
bool Driver::restart_requested() const {
  return app_->ref().core().restart_requested();
}
bool Driver::ended() const {
  return app_->ref().core().finished();
}

Result<std::unique_ptr<Driver>> start_app(AppBuilder builder, AppContext context,
                                          std::shared_ptr<VirtualRuntime> runtime,
                                          HeadlessOptions options) {
  // The builder is given the virtual runtime, so the core's timers run on the time that `advance`
  // moves.
  builder.set_runtime(runtime);
  auto app = build_app(std::move(builder), std::move(context));
  if (!app) return std::unexpected(app.error());
  auto& core = app->ref().core();
  // A reference dynamic_cast throws std::bad_cast when the core's backend is not the headless one.
  auto& backend = dynamic_cast<HeadlessBackend&>(core.backend());
  backend.set_options(std::move(options));
  auto driver = std::make_unique<Driver>(std::move(*app), std::move(runtime), backend);
  // A real loop may serve jobs queued while the application was built (a second launch that
  // came early) before it calls the setup hook; so does this one.
  core.run_main_thread_jobs();
  // A failed setup returns its error; the driver is destroyed then, and that finishes the core.
  if (auto set_up = core.enter_loop(); !set_up) return std::unexpected(set_up.error());
  driver->run_until_idle();
  return driver;
}

}  // namespace framework::headless
