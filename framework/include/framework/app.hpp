#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/access.hpp"
#include "framework/app_ref.hpp"
#include "framework/assets.hpp"
#include "framework/commands.hpp"
#include "framework/error.hpp"
#include "framework/folders.hpp"
#include "framework/plugin.hpp"
#include "framework/tasks.hpp"
#include "framework/window.hpp"

namespace framework {

// The application's compiled-in settings that the framework and its services read.
struct AppConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  nlohmann::json plugins = nlohmann::json::object();  // a service's key -> its settings
};

// Everything the application is built from, moved into it by `build_app`.
struct AppContext {
  AppConfig config;
  LocalPageHandler local_pages;      // answers requests on the local pages' origin
  std::optional<Image> window_icon;  // for windows that set none of their own
  CommandAccessTable access;         // an empty table refuses every call
};

using MenuEventHandler = std::function<void(const AppRef&, const std::string& id)>;
using SetupHook = std::function<Result<void>(const AppRef&)>;
using RunEventHandler = std::function<void(const AppRef&)>;

class App;

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  AppBuilder& add_plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  AppBuilder& register_app_state(std::shared_ptr<T> value) {
    return register_state(typeid(T), std::move(value));
  }
  AppBuilder& set_command_handler(CommandHandler handler);
  AppBuilder& set_window_event_handler(WindowEventHandler handler);
  AppBuilder& set_menu_event_handler(MenuEventHandler handler);
  AppBuilder& set_setup_hook(SetupHook hook);
  // Tests use a virtual runtime; the default is thread pools on the real clock.
  AppBuilder& set_runtime(std::shared_ptr<Runtime> runtime);

  struct Parts;
  Parts& parts() { return *parts_; }

 private:
  AppBuilder& register_state(std::type_index type, std::shared_ptr<void> value);
  std::unique_ptr<Parts> parts_;
};

// A built application, not yet running. One that is dropped without running still cleans up
// what its services registered.
class App {
 public:
  explicit App(AppRef ref) : ref_(std::move(ref)) {}
  ~App();
  App(App&& other) noexcept : ref_(std::move(other.ref_)) { other.ref_.reset(); }
  App& operator=(App&&) = delete;
  const AppRef& ref() const { return *ref_; }

 private:
  std::optional<AppRef> ref_;
};

// Sets up the services, in the order added, on the backend that this program links.
Result<App> build_app(AppBuilder builder, AppContext context);
// Runs the event loop on the calling thread (the main thread): the setup hook runs once the loop
// is ready, then `on_run_event`; an error from the hook ends the process with a report naming the
// error. Returns the exit code once `exit_app` was called and clean-up ran (0 when the loop ended
// without it). After `restart_app` the program is started again in place of returning.
int run_app(App app, RunEventHandler on_run_event = {});
// Ends the loop; the process then exits with `code`.
void exit_app(const AppRef& app, int code);
// Ends the loop and starts the program again with the same arguments.
void restart_app(const AppRef& app);

// Application state: one value per type for the life of the application.
// False when a value of the type is already registered; the first one stays.
bool register_app_state(const AppRef& app, std::type_index type, std::shared_ptr<void> value);
std::shared_ptr<void> find_app_state(const AppRef& app, std::type_index type);
[[noreturn]] void missing_app_state(std::type_index type);

template <class T>
bool register_app_state(const AppRef& app, std::shared_ptr<T> value) {
  return register_app_state(app, typeid(T), std::move(value));
}
template <class T>
std::shared_ptr<T> find_app_state(const AppRef& app) {
  return std::static_pointer_cast<T>(find_app_state(app, typeid(T)));
}
// Fatal, with a message naming the type, when no value of T was registered.
template <class T>
std::shared_ptr<T> shared_app_state(const AppRef& app) {
  auto value = find_app_state<T>(app);
  if (!value) missing_app_state(typeid(T));
  return value;
}
// The same as a reference, for work that ends before the application does. Work that may still
// run when it ends (a task in a long transfer) holds the shared value instead.
template <class T>
T& app_state(const AppRef& app) {
  return *shared_app_state<T>(app);
}

// Named application events with JSON text payloads; listeners run on the main thread.
using EventListener = std::function<void(const std::string& payload)>;
std::uint64_t listen_app_event(const AppRef& app, std::string name, EventListener listener);
void emit_app_event(const AppRef& app, std::string_view name, std::string payload);

// Runs `job` on the main thread: at once when called there, else queued without waiting. Fails
// (and drops the job) once the event loop has ended.
Result<void> post_to_main_thread(const AppRef& app, Job job);
// The waiting form, for window queries and menu-item changes only.
template <class T>
Result<T> run_on_main_thread(const AppRef& app, std::function<Result<T>()> job);

Runtime& runtime(const AppRef& app);
void spawn_task(const AppRef& app, Job job);
void spawn_blocking_job(const AppRef& app, Job job);
void sleep_for(const AppRef& app, Millis duration);

const AppConfig& app_config(const AppRef& app);

}  // namespace framework

#include "framework/detail/main_thread.hpp"
