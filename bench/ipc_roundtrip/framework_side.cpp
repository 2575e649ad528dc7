// The framework's variant: one window on a local page, calls through the page internals' invoke
// to a trivial command ("roundtrip"), or the resident size of that window ("memory").

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "blank_main_window.hpp"
#include "framework/app.hpp"
#include "page_loop.hpp"
#include "process_tree.hpp"

namespace {

// Seconds the memory mode waits after the page finishes before it samples the resident size.
constexpr int SETTLE_SECONDS = 3;

framework::CommandGrant local_grant() {
  return {std::nullopt, {*support::compile_glob("main")}, {}, framework::LocalContext{}};
}

}  // namespace

int main(int argc, char** argv) {
  // Any first argument other than "memory" runs the round-trip loop.
  const std::string mode = argc > 1 ? argv[1] : "roundtrip";
  framework::AppBuilder builder;
  // Returning true marks a command as answered here; any other name returns false.
  builder.set_command_handler([](framework::CommandCall call) {
    if (call.name == "ping") {
      framework::reply_ok(call, nullptr);
      return true;
    }
    if (call.name == "done") {
      // The mean arrives from the page loop's report in microseconds; a missing "mean" prints
      // 0.000.
      std::printf("%.3f\n", call.args.value("mean", 0.0));
      framework::reply_ok(call, nullptr);
      framework::exit_app(call.app, 0);
      return true;
    }
    return false;
  });
  builder.set_setup_hook([mode](const framework::AppRef& app) -> framework::Result<void> {
    framework::PageWindowSpec spec = bench::blank_main_window();
    spec.page_load_handler = [mode](const framework::PageWindow& window,
                                    framework::PageLoadPhase phase, const support::Url&) {
      // Only the Finished phase starts the timer or the script.
      if (phase != framework::PageLoadPhase::Finished) return;
      if (mode == "memory") {
        // The timer callback is a captureless lambda passed as a C function pointer, so the app
        // handle is kept in a static for it to reach.
        static framework::AppRef app = window.app();
        g_timeout_add_seconds(
            SETTLE_SECONDS,
            [](gpointer) {
              std::printf("%llu\n",
                          static_cast<unsigned long long>(bench::resident_kib_with_children()));
              framework::exit_app(app, 0);
              // Removing the source makes the timer fire once.
              return G_SOURCE_REMOVE;
            },
            nullptr);
        return;
      }
      (void)framework::run_page_script(
          window,
          bench::page_loop("window.__FRAMEWORK_INTERNALS__.invoke('ping')",
                           "(mean) => window.__FRAMEWORK_INTERNALS__.invoke('done', {mean})"));
    };
    auto opened = framework::open_web_window(app, std::move(spec));
    if (!opened) return std::unexpected(opened.error());
    return {};
  });
  framework::AppContext context;
  context.config.product_name = "bench";
  context.local_pages = &bench::serve_blank_page;
  // Both commands the page invokes get the same local-page grant.
  context.access.allowed["ping"].push_back(local_grant());
  context.access.allowed["done"].push_back(local_grant());
  auto app = framework::build_app(std::move(builder), std::move(context));
  // A failed build prints its error text and exits with 1 without running.
  if (!app) {
    std::fprintf(stderr, "bench: %s\n", app.error().text.c_str());
    return 1;
  }
  return framework::run_app(std::move(*app));
}
