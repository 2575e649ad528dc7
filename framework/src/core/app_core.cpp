#include "core/app_core.hpp"

#include <deque>
#include <utility>

#include "core/menu_data.hpp"

namespace framework {

AppCore::AppCore(std::unique_ptr<Backend> backend, AppContext context,
                 std::shared_ptr<Runtime> runtime, AppHandlers handlers)
    : backend_(std::move(backend)),
      context_(std::move(context)),
      runtime_(std::move(runtime)),
      main_thread_([this] { backend_->wake(); }),
      handlers_(std::move(handlers)) {}

AppCore::~AppCore() {
  finish();
  // The backend goes first, while the registries it may still report to exist (and are empty).
  backend_.reset();
}

Result<void> AppCore::set_up_plugins(std::vector<std::unique_ptr<Plugin>> plugins) {
  for (auto& plugin : plugins) {
    auto done = plugin->setup(ref());
    std::string name(plugin->name());
    plugins_.push_back(std::move(plugin));
    if (!done) return fail("service " + name + " failed to set up: " + done.error().text);
  }
  return {};
}

Result<void> AppCore::enter_loop() {
  main_thread_.set_main_thread(std::this_thread::get_id());
  if (setup_done_.exchange(true)) return {};
  SetupHook setup;
  {
    std::lock_guard lock(mutex_);
    setup = handlers_.setup;
  }
  // Jobs that arrived before the loop began (a second launch that came early, say) run after the
  // hook, since what they do may rely on what it sets up. Jobs posted while the hook runs are
  // served as usual by any loop it turns.
  std::deque<Job> early = main_thread_.take_queued();
  loop_entered_.store(true);
  auto set_up = setup ? setup(ref()) : Result<void>{};
  main_thread_.put_back_first(std::move(early));
  if (main_thread_.has_jobs()) backend_->wake();
  return set_up;
}

void AppCore::request_exit(int code, bool restart) {
  {
    std::lock_guard lock(mutex_);
    // The first request decides; a later one (a second close, say) does not change the code.
    if (exit_code_) return;
    exit_code_ = code;
  }
  restart_.store(restart);
  // The backend's loop is the main thread's; from elsewhere the quit is a job like any other.
  (void)main_thread_.post([this] { backend_->quit(); });
}

std::optional<int> AppCore::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void AppCore::finish() {
  if (finished_.exchange(true)) return;
  std::deque<Job> dropped_jobs = main_thread_.end();
  // Running work may still hold AppRefs and wait for the main thread (now refused); it ends
  // before anything it might touch goes away.
  runtime_->shutdown();
  dropped_jobs.clear();
  windows_.clear();

  AppHandlers handlers;
  decltype(listeners_) listeners;
  std::optional<AppMenu> menu;
  {
    std::lock_guard lock(mutex_);
    std::swap(handlers, handlers_);
    listeners.swap(listeners_);
    menu.swap(menu_);
  }
  if (menu) mark_app_menu(*menu, false);
  menu.reset();
  listeners.clear();
  handlers = {};
  states_.clear();

  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.swap(plugins_);
  // The last one set up goes first: it may rely on those before it.
  while (!plugins.empty()) plugins.pop_back();
}

AppHandlers AppCore::handlers() const {
  std::lock_guard lock(mutex_);
  return handlers_;
}

CommandHandler AppCore::command_handler() const {
  std::lock_guard lock(mutex_);
  return handlers_.command;
}

void AppCore::run_main_thread_jobs() {
  // The setup hook comes first, whichever the loop happens to serve first.
  if (!loop_entered_.load()) return;
  main_thread_.run_queued();
}

Result<void> AppCore::post_main_thread_job(Job job) {
  return main_thread_.post(std::move(job));
}

LocalPageResponse AppCore::serve_local_page(std::string_view path) {
  if (!context_.local_pages) return {"", "text/plain", {}};
  return context_.local_pages(path);
}

}  // namespace framework
