/*
 * Runs the shell's real application context with one blank window labelled "main", runs a script
 * in it once the page has loaded, and turns the page's title changes into the program's exit. The
 * setup hook opens the window and arms the give-up timer, and the title handler watches for the
 * "done:" and "failed:" prefixes.
 */
#include "shell_page.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "blank_main_window.hpp"
#include "bridge/commands.hpp"
#include "config/context.hpp"
#include "config/local_pages.hpp"
#include "framework/app.hpp"
#include "framework/services/notification.hpp"
#include "give_up.hpp"

namespace bench {

int run_shell_page(std::string script, FiguresHandler on_figures, MarkHandler on_mark) {
  // If the shell's context does not build, the run ends with status 1 before any window exists.
  auto shell = pelmor::build_app_context(pelmor::local_page_store(), pelmor::compiled_settings());
  if (!shell) {
    std::fprintf(stderr, "bench: %s\n", shell.error().text.c_str());
    return 1;
  }
  // The shell's own pages would start its loading screen; a blank local page keeps the page's
  // event loop free for the calls.
  shell->app.local_pages = &serve_blank_page;
  framework::AppBuilder builder;
  builder.add_plugin(framework::notification_plugin());
  builder.set_command_handler(&pelmor::handle_invoke);
  builder.register_app_state(std::make_shared<pelmor::PackageIdentity>(shell->package));
  builder.set_setup_hook(
      [script = std::move(script), on_figures = std::move(on_figures),
       on_mark = std::move(on_mark)](const framework::AppRef& app) -> framework::Result<void> {
        framework::PageWindowSpec spec = blank_main_window();
        spec.page_load_handler = [script](const framework::PageWindow& window,
                                          framework::PageLoadPhase phase, const support::Url&) {
          // This runs on every finished load, so a reload of the page would run the script again.
          if (phase == framework::PageLoadPhase::Finished)
            (void)framework::run_page_script(window, script);
        };
        spec.title_change_handler = [on_figures, on_mark](const framework::PageWindow& window,
                                                          const std::string& title) {
          if (title.starts_with("done:")) {
            // substr(5) drops "done:", so a title "done:12.5" hands "12.5" to on_figures, and its
            // return becomes the exit status.
            framework::exit_app(window.app(), on_figures(title.substr(5)));
          } else if (title.starts_with("failed:")) {
            // The +7 skips "failed:", so only the reason is printed.
            std::fprintf(stderr, "bench: %s\n", title.c_str() + 7);
            framework::exit_app(window.app(), 1);
          } else if (on_mark) {
            on_mark(title);
          }
        };
        auto opened = framework::open_web_window(app, std::move(spec));
        if (!opened) return std::unexpected(opened.error());
        // The timer is armed only after the window has opened; std::_Exit ends the process at
        // once, without destructors or atexit handlers.
        give_up_later([] { std::_Exit(1); });
        return {};
      });
  auto app = framework::build_app(std::move(builder), std::move(shell->app));
  if (!app) {
    std::fprintf(stderr, "bench: %s\n", app.error().text.c_str());
    return 1;
  }
  return framework::run_app(std::move(*app));
}

}  // namespace bench
