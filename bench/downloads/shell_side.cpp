// The shell's variant: the framework's window with the shell's download handler and the real
// file-dialog service; the bench answers the save dialog as soon as it is mapped.
//
//   bench_downloads_shell <page URL> <destination file>
// prints "ms <milliseconds from the click to the file at the destination>". The temporary
// download folder lies under XDG_CACHE_HOME, which the driver puts on the destination's volume.

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <framework/app.hpp>
#include <framework/services/file_dialog.hpp>

#include "clock.hpp"
#include "downloads/downloads.hpp"
#include "give_up.hpp"

namespace {

namespace fs = std::filesystem;

std::optional<framework::AppRef> running;
fs::path destination;
std::int64_t clicked_at = 0;
bool named = false;  // the destination was typed into the dialog
bool answered = false;
int status = 1;

// Accepts the save dialog with the destination once GTK shows it.
void answer_dialog() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item && !answered; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(widget) || !gtk_widget_get_mapped(widget)) continue;
    auto* chooser = GTK_FILE_CHOOSER(widget);
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    const bool ready = chosen && destination == chosen;
    g_free(chosen);
    if (ready) {
      gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
      answered = true;
    } else if (!named) {
      gtk_file_chooser_set_current_folder(chooser, destination.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, destination.filename().c_str());
      named = true;
    }
  }
  g_list_free(toplevels);
}

gboolean watch(gpointer) {
  if (!answered) answer_dialog();
  struct stat st {};
  if (::stat(destination.c_str(), &st) == 0) {
    std::printf("ms %.1f\n",
                static_cast<double>(downloads_bench::monotonic_ns() - clicked_at) / 1e6);
    std::fflush(stdout);
    status = 0;
    framework::exit_app(*running, 0);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <page URL> <destination file>\n", argv[0]);
    return 2;
  }
  destination = argv[2];
  const std::string page = argv[1];
  framework::AppBuilder builder;
  builder.add_plugin(framework::file_dialog_plugin());
  builder.register_app_state(std::make_shared<pelmor::Downloads>());
  builder.set_setup_hook([page](const framework::AppRef& app) -> framework::Result<void> {
    running = app;
    framework::PageWindowSpec spec;
    spec.label = "main";
    spec.url = framework::PageUrl::external(*support::parse_url(page));
    spec.inner_size = framework::LogicalSize{800, 600};
    spec.download_handler = pelmor::main_window_download_handler();
    spec.page_load_handler = [](const framework::PageWindow& window, framework::PageLoadPhase phase,
                                const support::Url&) {
      if (phase != framework::PageLoadPhase::Finished || clicked_at != 0) return;
      clicked_at = downloads_bench::monotonic_ns();
      (void)framework::run_page_script(window, downloads_bench::CLICK);
      g_timeout_add(1, watch, nullptr);
    };
    auto window = framework::open_web_window(app, std::move(spec));
    if (!window) return std::unexpected(window.error());
    bench::give_up_later([] { framework::exit_app(*running, 1); });
    return {};
  });
  framework::AppContext context;
  context.config.identifier = "bench.downloads";
  auto app = framework::build_app(std::move(builder), std::move(context));
  if (!app) {
    std::fprintf(stderr, "bench: %s\n", app.error().text.c_str());
    return 1;
  }
  const int code = framework::run_app(std::move(*app));
  running.reset();
  return code != 0 ? code : status;
}
