/*
 * Implements the Backend interface with no real windows or desktop: every call changes an
 * in-memory record or list that a test driver reads and steers afterwards. Per-window calls find
 * their record by label through open_record, so once a window is destroyed, every later call for
 * that label fails. run blocks the calling thread on a condition variable and runs main-thread
 * jobs once per wake until quit. Banners and sounds are kept under their own mutex, apart from the
 * loop's flags. attach must come first, because create_window, destroy_window and run dereference
 * the events pointer it stores.
 */
#include "headless/headless_backend.hpp"

#include <algorithm>
#include <utility>

namespace framework {

// The framework's backend factory, which in this build hands out the headless backend.
std::unique_ptr<Backend> make_backend() {
  return std::make_unique<headless::HeadlessBackend>();
}

}  // namespace framework

namespace framework::headless {

namespace {

// Outer size given to a window whose spec has no inner_size.
constexpr PhysicalSize DEFAULT_SIZE{800, 600};

// A Local page becomes whatever local_page_url makes of its target, and any other kind keeps its
// target as given.
std::string initial_url(const PageUrl& url) {
  return url.kind == PageUrl::Kind::Local ? local_page_url(url.target) : url.target;
}

// Takes the spec by value and clears each of its callbacks, so the record keeps only the spec's
// data.
PageWindowSpec without_handlers(PageWindowSpec spec) {
  spec.navigation_filter = nullptr;
  spec.new_window_handler = nullptr;
  spec.page_load_handler = nullptr;
  spec.title_change_handler = nullptr;
  spec.download_handler = nullptr;
  spec.window_event_handler = nullptr;
  return spec;
}

// Submenus recurse, so the record tree follows the menu's nesting. Anything that is neither an
// item nor a submenu is read as a PredefinedEntry and gets no id, so find_record never matches it.
MenuRecord record_of(const MenuEntry& entry) {
  MenuRecord record;
  if (const auto* item = std::get_if<AppMenuItem>(&entry)) {
    record.kind = MenuRecord::Kind::Item;
    record.id = item->id();
    record.text = item->text();
    record.enabled = item->enabled();
    record.accelerator = item->accelerator();
  } else if (const auto* submenu = std::get_if<AppSubmenu>(&entry)) {
    record.kind = MenuRecord::Kind::Submenu;
    record.id = submenu->id();
    record.text = submenu->text();
    record.access_key = submenu->access_key();
    record.enabled = submenu_enabled(*submenu);
    for (const auto& inner : submenu_entries(*submenu)) record.entries.push_back(record_of(inner));
  } else {
    const auto& standard = std::get<PredefinedEntry>(entry);
    record.kind = MenuRecord::Kind::Predefined;
    record.text = standard.text;
    record.access_key = standard.access_key;
    record.predefined = standard.kind;
  }
  return record;
}

// A depth-first, pre-order search that returns the first record whose id matches. Records with an
// empty id are skipped, so an empty id finds nothing. As a template it serves both const and
// mutable vectors, and the pointer it returns follows their constness.
template <class Records>
auto find_record(Records& records, std::string_view id) -> decltype(&records.front()) {
  for (auto& record : records) {
    if (!record.id.empty() && record.id == id) return &record;
    if (auto* inner = find_record(record.entries, id)) return inner;
  }
  return nullptr;
}

}  // namespace

// Only stores the events pointer; the context is not used.
Result<void> HeadlessBackend::attach(BackendEvents& events, const AppContext&) {
  events_ = &events;
  return {};
}

// ready runs before the lock is taken. Wakes that arrive while jobs run collapse into one more
// pass, and a quit during a pass ends the loop once that pass returns.
void HeadlessBackend::run(const std::function<void()>& ready) {
  ready();
  std::unique_lock lock(mutex_);
  while (!quit_) {
    // The predicate catches a wake posted before the wait began and ignores spurious wakeups.
    woken_.wait(lock, [this] { return wake_pending_ || quit_; });
    if (quit_) break;
    wake_pending_ = false;
    // Jobs run without the lock, so they can call wake or quit, which take mutex_, without
    // deadlocking.
    lock.unlock();
    events_->run_main_thread_jobs();
    lock.lock();
  }
}

void HeadlessBackend::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  // Notifying after the flag is set under the lock means the waiting loop's predicate sees it.
  woken_.notify_all();
}

void HeadlessBackend::wake() {
  {
    std::lock_guard lock(mutex_);
    wake_pending_ = true;
  }
  woken_.notify_all();
}

bool HeadlessBackend::quit_requested() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

// Searches newest first, so if a label was used again after a destroy, the newest record wins.
// Destroyed records are returned too.
WindowRecord* HeadlessBackend::window(std::string_view label) {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if ((*it)->spec.label == label) return it->get();
  return nullptr;
}

WindowRecord* HeadlessBackend::open_window(std::string_view label) {
  auto* record = window(label);
  return record && !record->destroyed ? record : nullptr;
}

// Includes destroyed windows, in creation order.
std::vector<const WindowRecord*> HeadlessBackend::windows() const {
  std::vector<const WindowRecord*> records;
  for (const auto& record : windows_) records.push_back(record.get());
  return records;
}

// Leaves the dialog pending; the driver answers it later by calling the stored done.
void HeadlessBackend::ask_save_path(const SaveDialogRequest& request, SaveDialogDone done) {
  save_dialogs.emplace_back(
      SaveDialogRecord{request.proposed_name, request.start_folder, request.owner},
      std::move(done));
}

Result<WindowRecord*> HeadlessBackend::open_record(const std::string& label) {
  if (auto* record = open_window(label)) return record;
  // For example, the label main gives: no window labelled "main".
  return fail("no window labelled \"" + label + "\"");
}

Result<void> HeadlessBackend::create_window(const PageWindowSpec& spec) {
  // A one-shot failure: the text is moved out and cleared, so only the next creation fails.
  if (refuse_next_window) {
    auto text = std::move(*refuse_next_window);
    refuse_next_window.reset();
    return fail(std::move(text));
  }
  auto record = std::make_unique<WindowRecord>();
  record->spec = without_handlers(spec);
  record->url = initial_url(spec.url);
  record->title = spec.title;
  record->visible = spec.visible;
  // The inner size is stored unchanged as the outer size.
  if (spec.inner_size)
    record->outer_size = {static_cast<std::uint32_t>(spec.inner_size->width),
                          static_cast<std::uint32_t>(spec.inner_size->height)};
  else
    record->outer_size = DEFAULT_SIZE;
  // The page scripts are taken once, when the window is created.
  for (auto& script : events_->page_scripts(spec.label))
    record->page_scripts.push_back({std::move(script.source), script.main_frame_only});
  windows_.push_back(std::move(record));
  return {};
}

void HeadlessBackend::destroy_window(const std::string& label) {
  auto* record = open_window(label);
  // An unknown or already destroyed label is ignored, so each open window is reported destroyed
  // only once. The record stays in windows_ for inspection.
  if (!record) return;
  record->destroyed = true;
  record->visible = false;
  destroyed_.push_back(label);
  events_->destroyed(label);
}

Result<void> HeadlessBackend::show(const std::string& label) {
  auto record = open_record(label);
  if (!record) return std::unexpected(record.error());
  (*record)->visible = true;
  ++(*record)->shown;
  return {};
}

Result<void> HeadlessBackend::focus(const std::string& label) {
  auto record = open_record(label);
  if (!record) return std::unexpected(record.error());
  ++(*record)->focused;
  return {};
}

Result<void> HeadlessBackend::unminimize(const std::string& label) {
  auto record = open_record(label);
  if (!record) return std::unexpected(record.error());
  ++(*record)->unminimized;
  return {};
}

Result<void> HeadlessBackend::set_title(const std::string& label, const std::string& title) {
  auto record = open_record(label);
  if (!record) return std::unexpected(record.error());
  (*record)->title = title;
  return {};
}

Result<void> HeadlessBackend::set_window_background(const std::string& label, Color color) {
  auto record = open_record(label);
  if (!record) return std::unexpected(record.error());
  (*record)->window_background = color;
  return {};
}

Result<void> HeadlessBackend::set_page_background(const std::string& label, Color color) {
  auto record = open_record(label);
  if (!record) return std::unexpected(record.error());
  (*record)->page_background = color;
  return {};
}

Result<void> HeadlessBackend::run_script(const std::string& label, const std::string& script) {
  auto record = open_record(label);
  if (!record) return std::unexpected(record.error());
  // A lost page runs nothing.
  if (!(*record)->page_lost) (*record)->scripts_run.push_back(script);
  return {};
}

// Clears page_lost, so scripts run again, and queues the label for the driver's load report.
Result<void> HeadlessBackend::reload(const std::string& label) {
  auto record = open_record(label);
  if (!record) return std::unexpected(record.error());
  ++(*record)->reloads;
  (*record)->page_lost = false;
  reloading.push_back(label);
  return {};
}

Result<Theme> HeadlessBackend::theme(const std::string& label) {
  auto record = open_record(label);
  if (!record) return std::unexpected(record.error());
  // The same answer for every open window, and it may be set to an error.
  return theme_answer;
}

Result<double> HeadlessBackend::scale_factor(const std::string& label) {
  auto record = open_record(label);
  if (!record) return std::unexpected(record.error());
  // The window must exist first; only then does its query_failure apply.
  if ((*record)->query_failure) return fail(*(*record)->query_failure);
  return (*record)->scale_factor;
}

Result<PhysicalPosition> HeadlessBackend::outer_position(const std::string& label) {
  auto record = open_record(label);
  if (!record) return std::unexpected(record.error());
  if ((*record)->query_failure) return fail(*(*record)->query_failure);
  return (*record)->outer_position;
}

Result<PhysicalSize> HeadlessBackend::outer_size(const std::string& label) {
  auto record = open_record(label);
  if (!record) return std::unexpected(record.error());
  if ((*record)->query_failure) return fail(*(*record)->query_failure);
  return (*record)->outer_size;
}

// The record's own address serves as the handle, and it is null for an unknown or destroyed label.
void* HeadlessBackend::native_handle(const std::string& label) {
  return open_window(label);
}

// Nothing leaves the test: the URL is only recorded.
Result<void> HeadlessBackend::open_external_url(const std::string& url) {
  opened_urls_.push_back(url);
  return {};
}

// Nothing reaches the desktop: banners and sounds are only recorded, and a banner is answered
// at once.
void HeadlessBackend::post_notification(std::string_view app_name,
                                        const SystemNotification& notification,
                                        NotificationDone done) {
  // A default Result<void> is success. done runs on the caller's thread after the lock is
  // released, so a callback that posts again does not deadlock.
  Result<void> posted;
  {
    std::lock_guard lock(desktop_mutex_);
    if (banner_refusal_)
      posted = fail(*banner_refusal_);
    else
      banners_.push_back({std::string(app_name), notification.title, notification.body});
  }
  done(std::move(posted));
}

void HeadlessBackend::spawn_audio_clip(std::string_view, std::span<const unsigned char> clip,
                                       float volume) {
  std::lock_guard lock(desktop_mutex_);
  // Stores the clip's pointer and length, not its bytes.
  sounds_.push_back({clip.data(), clip.size(), volume});
}

std::vector<PostedBanner> HeadlessBackend::posted_banners() const {
  std::lock_guard lock(desktop_mutex_);
  return banners_;
}

void HeadlessBackend::refuse_banners(std::optional<std::string> text) {
  std::lock_guard lock(desktop_mutex_);
  banner_refusal_ = std::move(text);
}

std::vector<StartedSound> HeadlessBackend::started_sounds() const {
  std::lock_guard lock(desktop_mutex_);
  return sounds_;
}

Result<void> HeadlessBackend::set_menu(const AppMenu& menu) {
  // On a configured failure the previous menu stays as it was; otherwise the menu is rebuilt from
  // scratch.
  if (options_.menu_failure) return fail(*options_.menu_failure);
  menu_.clear();
  for (const auto& entry : menu.entries) menu_.push_back(record_of(entry));
  return {};
}

void HeadlessBackend::menu_item_changed(const AppMenuItem& item) {
  // Only text and enabled are updated, on the first record in pre-order with that id. An unknown
  // id is ignored.
  if (auto* record = find_record(menu_, item.id())) {
    record->text = item.text();
    record->enabled = item.enabled();
  }
}

const MenuRecord* HeadlessBackend::menu_entry(std::string_view id) const {
  return find_record(menu_, id);
}

}  // namespace framework::headless
