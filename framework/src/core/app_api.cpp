// Building, running and ending the application; its state, events, main-thread jobs and tasks.

#include <cstdio>
#include <utility>

#include "core/builder_parts.hpp"
#include "core/fatal.hpp"
#include "core/restart_process.hpp"

namespace framework {

// Collects an application's plugins, states, handlers and optional runtime in a builder, then
// builds, runs and ends it. `build_app` makes an `AppCore` from a new backend, the context, the
// runtime and the handlers, registers the builder's states and a `FolderResolver`, attaches the
// backend and sets up the plugins, stopping at the first error. `run_app` runs the backend's loop,
// whose start enters the loop (the setup hook) and then calls the run-event handler; afterwards it
// finishes the core and acts on a restart request. The remaining functions forward to the core's
// exit request, state registry, events, main-thread queue and runtime.
AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::add_plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::register_state(std::type_index type, std::shared_ptr<void> value) {
  parts_->states.emplace_back(type, std::move(value));
  return *this;
}
AppBuilder& AppBuilder::set_command_handler(CommandHandler handler) {
  parts_->handlers.command = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::set_window_event_handler(WindowEventHandler handler) {
  parts_->handlers.window_event = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::set_menu_event_handler(MenuEventHandler handler) {
  parts_->handlers.menu = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::set_setup_hook(SetupHook hook) {
  parts_->handlers.setup = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::set_runtime(std::shared_ptr<Runtime> runtime) {
  parts_->runtime = std::move(runtime);
  return *this;
}

App::~App() {
  // Dropped without running: what the services registered may hold AppRefs.
  if (ref_) ref_->core().finish();
}

Result<App> build_app(AppBuilder builder, AppContext context) {
  auto& parts = builder.parts();
  // Without a runtime from the builder, thread pools are made, with as many task workers as cores.
  auto runtime = parts.runtime ? std::move(parts.runtime) : make_thread_runtime();
  // Copied because the context is moved into the core on the next line, yet the folder resolver
  // needs the identifier afterwards.
  auto identifier = context.config.identifier;
  auto core = std::make_shared<AppCore>(make_backend(), std::move(context), std::move(runtime),
                                        std::move(parts.handlers));
  App app(core->ref());
  // The builder's states are added before the backend is attached and the plugins are set up, so
  // both can already find them.
  for (auto& [type, value] : parts.states) core->states().add(type, std::move(value));
  core->states().add(typeid(FolderResolver), std::make_shared<FolderResolver>(identifier));
  // On an error here or in plugin setup the local `App` is dropped, and its destructor finishes
  // the core.
  if (auto attached = core->backend().attach(*core, core->context()); !attached)
    return std::unexpected(attached.error());
  if (auto set_up = core->set_up_plugins(std::move(parts.plugins)); !set_up)
    return std::unexpected(set_up.error());
  return app;
}

int run_app(App app, RunEventHandler on_run_event) {
  auto& core = app.ref().core();
  core.backend().run([&] {
    // Unlike errors while building, a failing setup hook ends the process.
    if (auto set_up = core.enter_loop(); !set_up)
      fatal("error while running the setup hook: " + set_up.error().text);
    if (on_run_event) on_run_event(app.ref());
  });
  core.finish();
  // When nothing asked for an exit, the code is 0.
  auto code = core.exit_code().value_or(0);
  if (core.restart_requested()) {
    // Only a `restart_app` call sets this; whatever error comes back is written to stderr, and the
    // recorded exit code is still returned.
    auto restarted = restart_process();
    std::fprintf(stderr, "%s\n", restarted.error().text.c_str());
  }
  return code;
}

void exit_app(const AppRef& app, int code) {
  app.core().request_exit(code, false);
}

void restart_app(const AppRef& app) {
  // A restart exits with code 0; `run_app` starts the new process once the loop has ended.
  app.core().request_exit(0, true);
}

bool register_app_state(const AppRef& app, std::type_index type, std::shared_ptr<void> value) {
  return app.core().states().add(type, std::move(value));
}

std::shared_ptr<void> find_app_state(const AppRef& app, std::type_index type) {
  return app.core().states().find(type);
}

void missing_app_state(std::type_index type) {
  fatal("application state of type " + type_name(type) + " was asked for but never registered");
}

std::uint64_t listen_app_event(const AppRef& app, std::string name, EventListener listener) {
  return app.core().listen(std::move(name), std::move(listener));
}

void emit_app_event(const AppRef& app, std::string_view name, std::string payload) {
  app.core().emit(name, std::move(payload));
}

Result<void> post_to_main_thread(const AppRef& app, Job job) {
  return app.core().main_thread().post(std::move(job));
}

namespace detail {
Result<void> run_on_main_thread_and_wait(const AppRef& app, const Job& job) {
  // Blocks the caller until the main thread has run `job`.
  return app.core().main_thread().run_and_wait(job);
}
}  // namespace detail

Runtime& runtime(const AppRef& app) {
  return app.core().runtime();
}
void spawn_task(const AppRef& app, Job job) {
  app.core().runtime().spawn_task(std::move(job));
}
void spawn_blocking_job(const AppRef& app, Job job) {
  app.core().runtime().spawn_blocking_job(std::move(job));
}
void sleep_for(const AppRef& app, Millis duration) {
  app.core().runtime().sleep_for(duration);
}

const AppConfig& app_config(const AppRef& app) {
  return app.core().context().config;
}

}  // namespace framework
