// Gathering what the application is built from, and building it on the linked backend.

#include <utility>

#include "core/builder_parts.hpp"

namespace framework {

// The constructor allocates the Parts that every setter below writes into, and build_app later
// takes them out of it; a moved-from builder's parts_ is null under the defaulted move.
AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::add_plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}
// States are appended in call order, with nothing checked here; build_app hands each one to the
// state registry in that same order.
AppBuilder& AppBuilder::register_state(std::type_index type, std::shared_ptr<void> value) {
  parts_->states.emplace_back(type, std::move(value));
  return *this;
}
// Each handler setter overwrites the earlier value, so the last call of a setter is the one
// build_app passes to the core.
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
// Without a call to set_runtime, build_app falls back to make_thread_runtime.
AppBuilder& AppBuilder::set_runtime(std::shared_ptr<Runtime> runtime) {
  parts_->runtime = std::move(runtime);
  return *this;
}

// finish() returns at once when run_app has already finished the core, so destroying an App that
// has run does nothing more here.
App::~App() {
  // Dropped without running: what the services registered may hold AppRefs.
  if (ref_) ref_->core().finish();
}

Result<App> build_app(AppBuilder builder, AppContext context) {
  auto& parts = builder.parts();
  auto runtime = parts.runtime ? std::move(parts.runtime) : make_thread_runtime();
  // The identifier is copied before the context is moved into the core, because the FolderResolver
  // added below still needs it.
  auto identifier = context.config.identifier;
  auto core = std::make_shared<AppCore>(make_backend(), std::move(context), std::move(runtime),
                                        std::move(parts.handlers));
  // The App is made before attaching, so an early error return destroys it, and its destructor
  // finishes the core, dropping the states and plugins added so far.
  App app(core->ref());
  for (auto& [type, value] : parts.states) core->states().add(type, std::move(value));
  // This is added after the builder's own states, so the registry's add rule decides what happens
  // if one of those has the same type.
  core->states().add(typeid(FolderResolver), std::make_shared<FolderResolver>(identifier));
  // The backend attaches before the plugins are set up, so each plugin's setup runs with the
  // backend already attached; its error is returned unchanged.
  if (auto attached = core->backend().attach(*core, core->context()); !attached)
    return std::unexpected(attached.error());
  if (auto set_up = core->set_up_plugins(std::move(parts.plugins)); !set_up)
    return std::unexpected(set_up.error());
  return app;
}

}  // namespace framework
