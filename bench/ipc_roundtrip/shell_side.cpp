// The shell's variant: the shell's own command handler and access table behind a window labelled
// "main" on a local page, so every call passes the real access check and dispatch. The argument
// names the command; each call must answer what that command answers, or the run fails.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "commands.hpp"
#include "context.hpp"
#include "framework/app.hpp"
#include "local_pages.hpp"
#include "page_loop.hpp"

namespace {

constexpr const char* BLANK_PAGE = "<!doctype html><title>bench</title>";
// A run that has not reported by then is stuck; the driver counts it as failed.
constexpr unsigned GIVE_UP_SECONDS = 600;

// The page checks the first answer before timing, so a refused or misrouted call cannot pass
// for a fast one.
std::string page_script(const std::string& command) {
  const std::string call = "window.__FRAMEWORK_INTERNALS__.invoke('" + command + "')";
  const std::string check =
      command == "native_info"
          ? "(a) => a !== null && typeof a === 'object' && typeof a.appVersion === 'string'"
          : "(a) => typeof a === 'number'";
  return "(async () => { try { const answer = await " + call + "; if (!(" + check +
         ")(answer)) throw new Error('unexpected answer ' + JSON.stringify(answer)); await " +
         bench::page_loop(call, "(mean) => { document.title = 'done:' + mean; }") +
         " } catch (e) { document.title = 'failed:' + e; } })();";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "native_info";
  auto shell = pelmor::build_app_context(pelmor::local_page_store(), pelmor::compiled_settings());
  if (!shell) {
    std::fprintf(stderr, "bench: %s\n", shell.error().text.c_str());
    return 1;
  }
  // The shell's own pages would start its loading screen; a blank local page keeps the page's
  // event loop free for the calls.
  shell->app.local_pages = [](std::string_view) {
    return framework::LocalPageResponse{BLANK_PAGE, "text/html", {}};
  };

  framework::AppBuilder builder;
  builder.set_command_handler(&pelmor::handle_invoke);
  builder.register_app_state(std::make_shared<pelmor::PackageIdentity>(shell->package));
  builder.set_setup_hook([command](const framework::AppRef& app) -> framework::Result<void> {
    framework::PageWindowSpec spec;
    spec.label = "main";
    spec.url = framework::PageUrl::local("blank.html");
    spec.inner_size = framework::LogicalSize{800, 600};
    spec.page_load_handler = [command](const framework::PageWindow& window,
                                       framework::PageLoadPhase phase, const support::Url&) {
      if (phase == framework::PageLoadPhase::Finished)
        (void)framework::run_page_script(window, page_script(command));
    };
    spec.title_change_handler = [](const framework::PageWindow& window, const std::string& title) {
      if (title.starts_with("done:")) {
        std::printf("%.3f\n", std::atof(title.c_str() + 5));
        framework::exit_app(window.app(), 0);
      } else if (title.starts_with("failed:")) {
        std::fprintf(stderr, "bench: %s\n", title.c_str() + 7);
        framework::exit_app(window.app(), 1);
      }
    };
    auto opened = framework::open_web_window(app, std::move(spec));
    if (!opened) return std::unexpected(opened.error());
    g_timeout_add_seconds(
        GIVE_UP_SECONDS,
        [](gpointer) -> gboolean {
          std::fprintf(stderr, "bench: no figure after %u s\n", GIVE_UP_SECONDS);
          std::_Exit(1);
        },
        nullptr);
    return {};
  });
  auto app = framework::build_app(std::move(builder), std::move(shell->app));
  if (!app) {
    std::fprintf(stderr, "bench: %s\n", app.error().text.c_str());
    return 1;
  }
  return framework::run_app(std::move(*app));
}
