// The shell's own start-up path, built for the benchmark: the same application, context and
// setup as `pelmor::run`, with observers added once `on_setup` has built the main window. Only
// this program carries them; the shipped program is not changed in any way.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include <framework/app.hpp>
#include <framework/window.hpp>

#include "config/context.hpp"
#include "config/context_thread.hpp"
#include "config/local_pages.hpp"
#include "lib/lib.hpp"
#include "marks.hpp"
#include "web_view.hpp"
#include "window_watch.hpp"

namespace {

std::optional<framework::AppRef> running;

framework::Result<void> observed_setup(const framework::AppRef& app) {
  startup_bench::mark("setup");
  auto result = pelmor::on_setup(app);
  startup_bench::mark("setup_done");
  if (!result) return result;
  running = framework::clone_app_ref(app);
  auto window = framework::find_window(app, pelmor::MAIN_WINDOW_LABEL);
  auto* top = window ? static_cast<GtkWidget*>(framework::native_window_handle(*window)) : nullptr;
  WebKitWebView* view = bench::web_view_below(top);
  if (!view) return framework::fail("the main window has no web view");
  // Both events come from the loop, which has not turned since the window was shown.
  startup_bench::watch_first_show_and_load(top, view, [] { framework::exit_app(*running, 0); });
  return {};
}

}  // namespace

int main() {
  startup_bench::mark("main");
  framework::AppBuilder builder = pelmor::assemble_app(std::nullopt);
  builder.set_setup_hook(&observed_setup);
  pelmor::ShellContext context = pelmor::build_context_on_thread(pelmor::local_page_store());
  startup_bench::mark("context");
  builder.register_app_state(std::make_shared<pelmor::PackageIdentity>(std::move(context.package)));
  auto app = framework::build_app(std::move(builder), std::move(context.app));
  startup_bench::mark("built");
  if (!app) {
    std::fprintf(stderr, "cannot build the application: %s\n", app.error().text.c_str());
    return 1;
  }
  return framework::run_app(std::move(*app));
}
