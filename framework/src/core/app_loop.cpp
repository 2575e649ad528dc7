// Running the event loop, ending it, and handing work to the main thread.

#include <cstdio>
#include <utility>

#include "core/app_core.hpp"
#include "core/fatal.hpp"
#include "core/restart_process.hpp"

namespace framework {

// backend().run blocks until quit. Its ready callback runs the setup hook and then on_run_event.
// finish() follows on this thread, before the exit code is read.
int run_app(App app, RunEventHandler on_run_event) {
  auto& core = app.ref().core();
  core.backend().run([&] {
    if (auto set_up = core.enter_loop(); !set_up)
      fatal("error while running the setup hook: " + set_up.error().text);
    if (on_run_event) on_run_event(app.ref());
  });
  core.finish();
  auto code = core.exit_code().value_or(0);
  // When a restart was asked, the error text that restart_process returns goes to stderr, and the
  // recorded exit code is still returned.
  if (core.restart_requested()) {
    auto restarted = restart_process();
    std::fprintf(stderr, "%s\n", restarted.error().text.c_str());
  }
  return code;
}

void exit_app(const AppRef& app, int code) {
  app.core().request_exit(code, false);
}

// request_exit returns before storing the restart flag when an exit code is already set, so
// restart_app after exit_app does not restart.
void restart_app(const AppRef& app) {
  app.core().request_exit(0, true);
}

Result<void> post_to_main_thread(const AppRef& app, Job job) {
  return app.core().main_thread().post(std::move(job));
}

namespace detail {
Result<void> run_on_main_thread_and_wait(const AppRef& app, const Job& job) {
  return app.core().main_thread().run_and_wait(job);
}
}  // namespace detail

}  // namespace framework
