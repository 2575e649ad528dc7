// incoming_read end to end: the shell's handler and access table behind a window labelled "main"
// on a local page, which reads a 64 MiB queued file in 1 MiB pieces through the command channel
// and decodes each from Base64. Prints "<MB/s> <decoder>" once the page's checksum matches the
// file's.

#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "commands.hpp"
#include "context.hpp"
#include "fixture.hpp"
#include "framework/app.hpp"
#include "local_pages.hpp"
#include "payload.hpp"

namespace {

constexpr const char* BLANK_PAGE = "<!doctype html><title>bench</title>";
constexpr unsigned GIVE_UP_SECONDS = 600;

std::uint32_t expected_checksum = 0;

std::string page_script(const std::string& entry, const std::string& file) {
  return bench::read_loop(
      "(i) => window.__FRAMEWORK_INTERNALS__.invoke('incoming_read', {entryId: '" + entry +
      "', id: '" + file + "', offset: i * " + std::to_string(bench::PIECE_BYTES) +
      ", length: " + std::to_string(bench::PIECE_BYTES) + "}).then((answer) => answer.base64)");
}

void on_title(const framework::PageWindow& window, const std::string& title) {
  if (title.starts_with("failed:")) {
    std::fprintf(stderr, "bench: %s\n", title.c_str() + 7);
    framework::exit_app(window.app(), 1);
    return;
  }
  if (!title.starts_with("done:")) return;
  double rate = 0;
  unsigned long hash = 0;
  char decoder[64] = {};
  if (std::sscanf(title.c_str(), "done:%lf:%lu:%63s", &rate, &hash, decoder) != 3 ||
      hash != expected_checksum) {
    std::fprintf(stderr, "bench: the page decoded other bytes (%s)\n", title.c_str());
    framework::exit_app(window.app(), 1);
    return;
  }
  std::printf("%.1f %s\n", rate, decoder);
  framework::exit_app(window.app(), 0);
}

int measure() {
  bench::DataHome home;
  const std::string entry = bench::uuid(0xe0000000u, 1), file = bench::uuid(0xf11e0000u, 1);
  {
    const std::string bytes = bench::payload_bytes();
    expected_checksum = bench::checksum(bytes);
    bench::write_entry(home.incoming(), entry, bench::now_ms(), {{file, "large.bin", bytes}});
  }

  auto shell = pelmor::build_app_context(pelmor::local_page_store(), pelmor::compiled_settings());
  if (!shell) {
    std::fprintf(stderr, "bench: %s\n", shell.error().text.c_str());
    return 1;
  }
  // The shell's own pages would start its loading screen; a blank local page keeps the page's
  // event loop free for the reads.
  shell->app.local_pages = [](std::string_view) {
    return framework::LocalPageResponse{BLANK_PAGE, "text/html", {}};
  };
  framework::AppBuilder builder;
  builder.set_command_handler(&pelmor::handle_invoke);
  builder.register_app_state(std::make_shared<pelmor::PackageIdentity>(shell->package));
  builder.set_setup_hook(
      [script = page_script(entry, file)](const framework::AppRef& app) -> framework::Result<void> {
        framework::PageWindowSpec spec;
        spec.label = "main";
        spec.url = framework::PageUrl::local("blank.html");
        spec.inner_size = framework::LogicalSize{800, 600};
        spec.page_load_handler = [script](const framework::PageWindow& window,
                                          framework::PageLoadPhase phase, const support::Url&) {
          if (phase == framework::PageLoadPhase::Finished)
            (void)framework::run_page_script(window, script);
        };
        spec.title_change_handler = &on_title;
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

}  // namespace

int main() {
  try {
    return measure();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench: %s\n", error.what());
    return 1;
  }
}
