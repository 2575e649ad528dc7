// The shell's dialog against a bare WebKitGTK window: from the call (show_dialog, or the bare
// window's creation) to the window mapped, its page finished and the web view drawn after both.
// The two variants run in turn in one process, `runs` times each (15 by default) after one
// unmeasured round, each on a window 320 pixels wide and as high as the dialog, on the shell's
// dialog page with the same content.
//
//   bench_dialog [runs]

#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <framework/app.hpp>
#include <framework/asset_store.hpp>
#include <framework/window.hpp>

#include "blank_main_window.hpp"
#include "config/app_origin.hpp"
#include "config/csp.hpp"
#include "config/local_pages.hpp"
#include "dialog/dialog.hpp"
#include "give_up.hpp"
#include "store_pages.hpp"
#include "web_view.hpp"

namespace {

constexpr int DEFAULT_RUNS = 15;
constexpr const char* MESSAGE = "Restart to update?\n\nPelmor 0.3.11 is ready to install.";
constexpr const char* PRIMARY = "Restart";
constexpr const char* SECONDARY = "Later";

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Turns the main loop until `done` holds.
void turn_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

void turn_for(std::chrono::milliseconds duration) {
  const auto until = monotonic_ns() + std::chrono::nanoseconds(duration).count();
  while (monotonic_ns() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

// What both variants watch of their window: mapped, the page's load finished, then the view's
// next draw, asked for once both have happened.
struct Watch {
  GtkWidget* view = nullptr;
  bool mapped = false, loaded = false;
  std::int64_t drawn_ns = 0;

  void both_happened() {
    if (mapped && loaded) gtk_widget_queue_draw(view);
  }
  static void on_map(GtkWidget*, gpointer self) {
    static_cast<Watch*>(self)->mapped = true;
    static_cast<Watch*>(self)->both_happened();
  }
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    static_cast<Watch*>(self)->loaded = true;
    static_cast<Watch*>(self)->both_happened();
  }
  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
    auto& self = *static_cast<Watch*>(data);
    if (self.mapped && self.loaded && !self.drawn_ns) self.drawn_ns = monotonic_ns();
    return FALSE;
  }
  void attach(GtkWidget* window, WebKitWebView* web_view) {
    view = GTK_WIDGET(web_view);
    g_signal_connect(window, "map", G_CALLBACK(on_map), this);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load), this);
    g_signal_connect_after(web_view, "draw", G_CALLBACK(on_draw), this);
  }
  void detach(GtkWidget* window) {
    g_signal_handlers_disconnect_by_data(window, this);
    g_signal_handlers_disconnect_by_data(view, this);
  }
};

// The shell's way: show_dialog on the main thread builds the window at once; it maps itself
// once its page has loaded. Answers the milliseconds, or none when the window did not come.
std::optional<double> shell_dialog(const framework::AppRef& app) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  const auto number = pelmor::next_dialog_number.load();
  Watch watch;
  const auto start = monotonic_ns();
  pelmor::show_dialog(app, MESSAGE, PRIMARY, SECONDARY, [answered](bool) { *answered = true; });
  auto window = framework::find_window(app, "dialog-" + std::to_string(number));
  if (!window) return std::nullopt;
  auto* top = static_cast<GtkWidget*>(framework::native_window_handle(*window));
  watch.attach(top, bench::web_view_below(top));
  turn_until([&] { return watch.drawn_ns != 0; });
  const auto end = watch.drawn_ns;
  watch.detach(top);
  (void)framework::destroy_window(*window);
  turn_until([&] { return answered->load(); });
  return static_cast<double>(end - start) / 1e6;
}

// The bare way: a window of the same size with a view on the same page and content, shown at once.
double bare_window(WebKitWebContext* context, double height) {
  Watch watch;
  const auto start = monotonic_ns();
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  const std::string content =
      pelmor::dialog_script(pelmor::dialog_content({MESSAGE, PRIMARY, SECONDARY}));
  WebKitUserScript* script =
      webkit_user_script_new(content.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", scripts, nullptr));
  g_object_unref(scripts);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(pelmor::DIALOG_WIDTH),
                              static_cast<int>(height));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  watch.attach(window, view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, framework::local_page_url("dialog.html").c_str());
  turn_until([&] { return watch.drawn_ns != 0; });
  watch.detach(window);
  gtk_widget_destroy(window);
  return static_cast<double>(watch.drawn_ns - start) / 1e6;
}

struct Figures {
  std::vector<double> values;
  int failures = 0;

  double median() const {
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }
  double best() const { return *std::min_element(values.begin(), values.end()); }
};

void print(const char* name, const Figures& figures) {
  std::printf("  %-28s median %8.1f   best %8.1f", name, figures.median(), figures.best());
  if (figures.failures) std::printf("   (%d runs failed)", figures.failures);
  std::printf("\n");
}

int runs = DEFAULT_RUNS;

framework::Result<void> measure(const framework::AppRef& app) {
  auto opened = framework::open_web_window(app, bench::blank_main_window());
  if (!opened) return std::unexpected(opened.error());
  auto* main_top = static_cast<GtkWidget*>(framework::native_window_handle(*opened));
  turn_until([&] { return gtk_widget_get_mapped(main_top); });
  bench::give_up_later([] { std::_Exit(1); });

  WebKitWebContext* bare_context = webkit_web_context_new_ephemeral();
  bench::serve_shell_pages(bare_context);
  const auto content = pelmor::dialog_content({MESSAGE, PRIMARY, SECONDARY});
  const double height = pelmor::height_for(content.headline, content.detail, true);

  Figures shell, bare;
  // The first round starts each side's web process and reads the page's files once.
  for (int round = -1; round < runs; ++round) {
    auto shell_ms = shell_dialog(app);
    turn_for(std::chrono::milliseconds(150));
    const double bare_ms = bare_window(bare_context, height);
    turn_for(std::chrono::milliseconds(150));
    if (round < 0) continue;
    if (shell_ms) {
      shell.values.push_back(*shell_ms);
    } else {
      ++shell.failures;
    }
    bare.values.push_back(bare_ms);
  }
  if (shell.values.empty()) return framework::fail("no dialog window opened");

  std::printf("Dialog: call -> window mapped, page loaded and drawn; %d runs each in turn (ms)\n",
              runs);
  print("shell (show_dialog)", shell);
  print("bare WebKitGTK window", bare);
  std::printf("  shell / bare: median %.2fx, best %.2fx (aim: at most 1.10x)\n",
              shell.median() / bare.median(), shell.best() / bare.best());
  std::fflush(stdout);
  g_object_unref(bare_context);
  framework::exit_app(app, 0);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) runs = std::max(1, std::atoi(argv[1]));
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_dialog needs a display: run it under xvfb-run\n");
    return 1;
  }
  framework::AppBuilder builder;
  builder.set_setup_hook(&measure);
  framework::AppContext context;
  context.local_pages =
      [store = std::make_shared<framework::AssetStore>(pelmor::local_page_store()),
       csp = pelmor::make_security_policy(pelmor::APP_ORIGIN).csp](std::string_view path) {
        // The main window's page is blank; the dialog's come from the shell's store.
        if (path == "/blank.html") return bench::serve_blank_page(path);
        return framework::serve_local_page(*store, csp, path);
      };
  auto app = framework::build_app(std::move(builder), std::move(context));
  if (!app) {
    std::fprintf(stderr, "bench_dialog: %s\n", app.error().text.c_str());
    return 1;
  }
  return framework::run_app(std::move(*app));
}
