#pragma once

// The running application behind every AppRef: what the builder gave it, the registries, the
// main-thread queue, and the core's side of the backend seam.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/backend.hpp"
#include "core/main_thread_queue.hpp"
#include "core/state_registry.hpp"
#include "core/window_registry.hpp"
#include "framework/app.hpp"
#include "framework/menu.hpp"

namespace framework {

struct AppHandlers {
  CommandHandler command;
  WindowEventHandler window_event;
  MenuEventHandler menu;
  SetupHook setup;
};

class AppCore final : public BackendEvents, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(std::unique_ptr<Backend> backend, AppContext context, std::shared_ptr<Runtime> runtime,
          AppHandlers handlers);
  ~AppCore() override;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  AppRef ref() { return AppRef(shared_from_this()); }
  Backend& backend() { return *backend_; }
  const AppContext& context() const { return context_; }
  Runtime& runtime() { return *runtime_; }
  MainThreadQueue& main_thread() { return main_thread_; }
  StateRegistry& states() { return states_; }
  WindowRegistry& windows() { return windows_; }
  // The command access table; runtime grants change it, so it is read and changed under the lock.
  std::mutex& access_mutex() { return access_mutex_; }
  CommandAccessTable& access_table() { return context_.access; }

  // Sets the services up in order; the first error ends it, naming the service.
  Result<void> set_up_plugins(std::vector<std::unique_ptr<Plugin>> plugins);
  // The loop is running on the calling thread: runs the setup hook, once. Main-thread jobs queued
  // before the loop began wait until the hook has returned.
  Result<void> enter_loop();
  // Ends the loop (on the main thread) with `code`; `restart` starts the program again after.
  void request_exit(int code, bool restart);
  std::optional<int> exit_code() const;
  bool restart_requested() const { return restart_.load(); }
  // Main thread, once the loop has ended: refuses later posts, stops the runtime and drops
  // windows, handlers, listeners, menus, state and services, which may hold AppRefs. Idempotent.
  void finish();
  bool finished() const { return finished_.load(); }

  std::uint64_t listen(std::string name, EventListener listener);
  void emit(std::string_view name, std::string payload);

  // The application menu, main thread only.
  Result<void> set_menu(AppMenu menu);
  Result<void> show_menu_again();
  AppHandlers handlers() const;
  // Every page call asks for it: a copy of this one, not of all the handlers.
  CommandHandler command_handler() const;

  // BackendEvents
  bool navigation_requested(const std::string& label, const support::Url& url,
                            const std::optional<LinkActivation>& link) override;
  void new_window_requested(const std::string& label, const support::Url& url) override;
  void page_load(const std::string& label, PageLoadPhase phase, const support::Url& url) override;
  void title_changed(const std::string& label, const std::string& title) override;
  void page_process_lost(const std::string& label, PageProcessLoss loss) override;
  bool download(const std::string& label, DownloadStage stage) override;
  void close_requested(const std::string& label) override;
  void destroyed(const std::string& label) override;
  void menu_selected(const std::string& id) override;
  void command_called(const std::string& label, const std::string& webview, std::string name,
                      std::string_view args_json, CallerOrigin origin,
                      CommandReply::Sink reply) override;
  std::vector<PageScript> page_scripts(const std::string& label) override;
  LocalPageResponse serve_local_page(std::string_view path) override;
  void run_main_thread_jobs() override;
  Result<void> post_main_thread_job(Job job) override;

 private:
  void send_window_event(const std::shared_ptr<WindowEntry>& entry, WindowEventKind kind);

  std::unique_ptr<Backend> backend_;
  AppContext context_;
  std::shared_ptr<Runtime> runtime_;
  MainThreadQueue main_thread_;
  StateRegistry states_;
  WindowRegistry windows_;

  std::mutex access_mutex_;  // guards context_.access

  // Main thread only: set up while building, asked for page scripts, dropped at the end.
  std::vector<std::unique_ptr<Plugin>> plugins_;

  mutable std::mutex mutex_;  // guards the members below
  AppHandlers handlers_;
  std::map<std::string, std::vector<std::pair<std::uint64_t, EventListener>>, std::less<>>
      listeners_;
  std::uint64_t next_listener_ = 1;
  std::optional<int> exit_code_;
  std::optional<AppMenu> menu_;  // main thread only

  std::atomic<bool> restart_{false};
  std::atomic<bool> setup_done_{false};
  std::atomic<bool> loop_entered_{false};  // the setup hook has begun
  std::atomic<bool> finished_{false};
};

inline AppCore& core_of(const AppRef& app) {
  return app.core();
}

}  // namespace framework
