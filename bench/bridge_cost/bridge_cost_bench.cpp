// What the main window's initialization script (the loading screen's script, then the bridge
// script) costs a page of the web app: the time from starting a navigation to the page's load
// event, with and without the script, in windows loading the same stub page in turn, with the
// script taken apart (parse only, the loading screen's script, the bridge without the hold, the
// hold without drawing the screen) to show where the difference goes; the CPU time all processes
// spend per load; and the timers and animation frames the script still schedules once its
// loading hold has ended.
// Needs a display (run it under xvfb-run) and a session bus (dbus-run-session).
//
//   bench_bridge_cost [loads per window]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge_script.hpp"
#include "config/local_pages.hpp"
#include "framework/access.hpp"
#include "framework/app.hpp"
#include "framework/commands.hpp"
#include "framework/window.hpp"
#include "harness.hpp"
#include "lib/lib.hpp"
#include "process_tree.hpp"
#include "stub_web_app.hpp"
#include "web_view.hpp"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int DEFAULT_LOADS = 200;
// Loads before measuring, so both web processes have warmed up their caches and compilers.
constexpr int WARM_UP_LOADS = 10;
constexpr auto COUNT_WINDOW = 3s;
// Lets the windows' holds end before the CPU count of the next one starts.
constexpr auto SETTLE = 1500ms;
constexpr double LATE_RESPONSE_MS = 25;

// A page of the web app as the hold sees it once the app has drawn: text inside its root.
constexpr const char* APP_PAGE =
    "<!doctype html><html><head><meta charset='utf-8'><title>Inbox</title></head>"
    "<body><div id='root'><p>Inbox</p><p>Nothing new today.</p></div></body></html>";

// Runs before the initialization script in the same document, so every timer and animation
// frame the script asks for goes through it. Counting starts when the benchmark says so.
constexpr const char* TIMER_COUNTER = R"js(
(function() {
  var counts = {counting: false};
  window.__benchTimers = counts;
  ['setTimeout', 'setInterval', 'requestAnimationFrame'].forEach(function(name) {
    var original = window[name];
    counts[name] = {scheduled: 0, fired: 0, beforeScheduled: 0, firedDelays: []};
    window[name] = function(callback) {
      var args = Array.prototype.slice.call(arguments);
      if (counts.counting) counts[name].scheduled++; else counts[name].beforeScheduled++;
      var delay = name === 'requestAnimationFrame' ? 0 : Number(args[1]) || 0;
      if (typeof callback === 'function') {
        args[0] = function() {
          if (counts.counting) {
            counts[name].fired++;
            counts[name].firedDelays.push(delay);
          }
          return callback.apply(this, arguments);
        };
      }
      return original.apply(window, args);
    };
  });
})();
)js";

// Takes the loading screen's place before its script runs, which then keeps this one.
constexpr const char* SILENT_SPLASH =
    "window.__pelmorSplash = {mount: function () { return document.documentElement; },"
    " offline: function () {}, dismiss: function () {}};";

// The commands the bridge script calls, answered as the shell answers them here; the answers
// only need to be well-formed, the cost measured is the page's.
json answer_for(const std::string& name) {
  if (name == "notification_permission" || name == "request_notification_permission")
    return "granted";
  if (name == "notification_max_actions") return 0;
  if (name == "native_info")
    return {{"appVersion", "0.3.10"},
            {"bridgeVersion", 1},
            {"capabilities", {"app-update", "app-return"}},
            {"platform", "linux"}};
  if (name == "update_state") return {{"state", "none"}, {"version", nullptr}};
  return nullptr;
}

constexpr const char* BRIDGE_COMMANDS[] = {"notification_permission",
                                           "notification_max_actions",
                                           "request_notification_permission",
                                           "notify",
                                           "play_sound",
                                           "native_info",
                                           "update_state",
                                           "update_restart"};

struct Loads {
  WebKitWebView* view = nullptr;
  framework::PageWindow* window = nullptr;
  bool finished = false;
  Clock::time_point committed_at;
  Clock::time_point finished_at;
  std::vector<double> native_ms;  // load started by the program -> load finished seen by it
  // The engine's commit of the response -> load finished, both seen by the program: the
  // document's work with the program's clock, which is finer than the page's.
  std::vector<double> committed_ms;
  std::vector<double> in_page_ms;  // the page's own navigation timing: start -> load event
  // The same timing from the response's last byte: the document's own work, which the script
  // adds to, without the loopback's delays.
  std::vector<double> document_ms;
};

std::optional<framework::PageWindow> open(const framework::AppRef& app, const std::string& label,
                                          const std::string& url, std::string script,
                                          Loads& loads) {
  framework::PageWindowSpec spec;
  spec.label = label;
  spec.url = framework::PageUrl::external(*support::parse_url(url));
  spec.init_script = std::move(script);
  spec.inner_size = framework::LogicalSize{900, 700};
  spec.page_load_handler = [&loads](const framework::PageWindow&, framework::PageLoadPhase phase,
                                    const support::Url&) {
    if (phase != framework::PageLoadPhase::Finished) return;
    loads.finished_at = Clock::now();
    loads.finished = true;
  };
  auto window = framework::open_web_window(app, std::move(spec));
  if (!window) {
    std::fprintf(stderr, "cannot open %s: %s\n", label.c_str(), window.error().text.c_str());
    return std::nullopt;
  }
  loads.view =
      bench::web_view_below(static_cast<GtkWidget*>(framework::native_window_handle(*window)));
  if (!loads.view || !e2e::wait_until([&] { return loads.finished; })) return std::nullopt;
  g_signal_connect(loads.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<Loads*>(data)->committed_at = Clock::now();
                   }),
                   &loads);
  return *window;
}

bool load_once(const framework::PageWindow& window, Loads& loads, const std::string& url,
               bool record) {
  loads.finished = false;
  const auto started = Clock::now();
  webkit_web_view_load_uri(loads.view, url.c_str());
  if (!e2e::wait_until([&] { return loads.finished; })) return false;
  const double native =
      std::chrono::duration<double, std::milli>(loads.finished_at - started).count();
  auto timing = e2e::run_js(window,
                            "const entry = performance.getEntriesByType('navigation')[0];"
                            "return entry ? [entry.loadEventStart, entry.responseEnd] : null;");
  if (!record) return true;
  loads.native_ms.push_back(native);
  loads.committed_ms.push_back(
      std::chrono::duration<double, std::milli>(loads.finished_at - loads.committed_at).count());
  if (timing && timing->is_array() && timing->size() == 2) {
    loads.in_page_ms.push_back((*timing)[0].get<double>());
    loads.document_ms.push_back((*timing)[0].get<double>() - (*timing)[1].get<double>());
  }
  return true;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

void print_row(const char* name, const std::vector<double>& values) {
  std::printf("  %-22s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %6zu\n", name, percentile(values, 0.5),
              mean(values), percentile(values, 0.1), percentile(values, 0.9),
              percentile(values, 0.99), percentile(values, 0.0), values.size());
}

void print_header(const char* title) {
  std::printf("%s\n  %-22s %8s %8s %8s %8s %8s %8s %6s\n", title, "", "median", "mean", "p10",
              "p90", "p99", "best", "loads");
}

// One window of the comparison: its initialization script and what its loads took.
struct Variant {
  const char* name;
  std::string label;
  std::string script;
  Loads loads;
  std::optional<framework::PageWindow> window;
};

void measure_load_cost(const framework::AppRef& app, const e2e::StubWebApp& web, int count) {
  const std::string page = web.origin() + "/app.html";
  const std::string bridge_alone =
      pelmor::substitute_bridge_script(pelmor::BRIDGE_SCRIPT, web.origin(), pelmor::SPLASH_CSS);
  // The first two are the comparison; the others take the script apart to show where the
  // difference goes. The bridge script without the loading screen's script skips the hold, as it
  // does on any page where the screen is missing.
  const std::string full = pelmor::main_window_init_script(web.origin());
  std::vector<Variant> variants;
  auto add = [&](const char* name, const char* label, std::string script) {
    variants.push_back({name, label, std::move(script), {}, std::nullopt});
  };
  add("with init script", "main", full);
  add("without", "plain", "");
  // Parsed as the body of a function that never runs: what reading the text costs alone.
  add("parse only", "parsed", "(function () {\n" + full + "\n});");
  add("loading screen's script", "splash", std::string(pelmor::SPLASH_SCRIPT));
  add("bridge, no hold", "main-bridge", bridge_alone);
  // The hold's timers and the bridge run; the screen's element is not made, so its DOM, style
  // and drawing work at document start are what this variant lacks.
  add("screen not mounted", "main-unmounted", std::string(SILENT_SPLASH) + "\n" + full);
  for (auto& variant : variants) {
    variant.window = open(app, variant.label, page, variant.script, variant.loads);
    if (!variant.window) {
      std::fprintf(stderr, "the windows did not load their first page\n");
      return;
    }
  }
  for (int i = 0; i < WARM_UP_LOADS + count; ++i) {
    const bool record = i >= WARM_UP_LOADS;
    // In turn, and which goes first rotates, so drift on the machine hits all alike.
    for (std::size_t k = 0; k < variants.size(); ++k) {
      auto& variant = variants[(k + static_cast<std::size_t>(i)) % variants.size()];
      if (!load_once(*variant.window, variant.loads, page, record)) {
        std::fprintf(stderr, "a load did not finish\n");
        return;
      }
    }
  }
  const Loads& with_script = variants[0].loads;
  const Loads& without_script = variants[1].loads;
  print_header("Navigation start -> load event of the stub page (ms)");
  std::printf(" program side: load started -> load finished\n");
  print_row("with init script", with_script.native_ms);
  print_row("without", without_script.native_ms);
  std::printf(" page side: navigation timing loadEventStart (engine's timer resolution)\n");
  print_row("with init script", with_script.in_page_ms);
  print_row("without", without_script.in_page_ms);
  std::printf(" page side: response end -> loadEventStart (the document's own work)\n");
  for (const auto& variant : variants) print_row(variant.name, variant.loads.document_ms);
  std::printf(" program side: response committed -> load finished\n");
  for (const auto& variant : variants) print_row(variant.name, variant.loads.committed_ms);
  std::printf(" each part against \"without\", response end -> loadEventStart, median (ms):\n");
  for (std::size_t k = 2; k < variants.size(); ++k)
    std::printf("  %-22s %+8.3f  committed -> finished %+8.3f\n", variants[k].name,
                percentile(variants[k].loads.document_ms, 0.5) -
                    percentile(without_script.document_ms, 0.5),
                percentile(variants[k].loads.committed_ms, 0.5) -
                    percentile(without_script.committed_ms, 0.5));
  auto added = [&](const char* name, const std::vector<double>& with,
                   const std::vector<double>& without) {
    std::printf("  added by the script, %-34s median %7.3f ms, mean %7.3f ms\n", name,
                percentile(with, 0.5) - percentile(without, 0.5), mean(with) - mean(without));
  };
  added("program side:", with_script.native_ms, without_script.native_ms);
  added("page side, start -> load event:", with_script.in_page_ms, without_script.in_page_ms);
  added("page side, response -> load event:", with_script.document_ms, without_script.document_ms);
  added("program side, committed -> finished:", with_script.committed_ms,
        without_script.committed_ms);
  std::printf("  (aim: under 1 ms added at the median)\n");
  // The loopback server answers some requests at once and others tens of milliseconds later;
  // which one a load gets has nothing to do with the script, and it swamps the whole-load
  // figures, so the document's own work is the figure to read.
  auto late = [](const Loads& loads) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < loads.in_page_ms.size(); ++i)
      if (loads.in_page_ms[i] - loads.document_ms[i] > LATE_RESPONSE_MS) ++count;
    return count;
  };
  std::printf(
      "  responses later than %.0f ms after navigation start: with %zu of %zu, without %zu "
      "of %zu\n",
      LATE_RESPONSE_MS, late(with_script), with_script.in_page_ms.size(), late(without_script),
      without_script.in_page_ms.size());
  // Back to back, so a window's loading screen stays up and animates throughout: this counts the
  // drawing too, which the load's own time may not wait for.
  std::printf(" CPU time of every process per load, %d loads of one window back to back (ms):\n",
              count);
  for (auto& variant : variants) {
    e2e::pause(SETTLE);
    const double before = bench::cpu_ms_with_children();
    for (int i = 0; i < count; ++i) load_once(*variant.window, variant.loads, page, false);
    const double after = bench::cpu_ms_with_children();
    std::printf("  %-22s %8.3f\n", variant.name, (after - before) / count);
  }
  for (auto& variant : variants) (void)framework::destroy_window(*variant.window);
}

void count_timers_after_hold(const framework::AppRef& app, const e2e::StubWebApp& web) {
  Loads loads;
  const auto opened_at = Clock::now();
  auto window = open(
      app, "main-counted", web.origin() + "/app.html",
      std::string(TIMER_COUNTER) + "\n" + pelmor::main_window_init_script(web.origin()), loads);
  if (!window) {
    std::fprintf(stderr, "the counting window did not load\n");
    return;
  }
  // The hold has ended once the loading screen is gone from the document.
  bool ended = e2e::wait_until(
      [&] {
        auto gone =
            e2e::run_js(*window, "return document.querySelector('pelmor-splash') === null;");
        return gone && *gone == true;
      },
      30s);
  const double hold_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - opened_at).count();
  if (!ended) {
    std::printf("\nThe loading screen was still up after 30 s; no count taken\n");
    return;
  }
  (void)e2e::run_js(*window, "window.__benchTimers.counting = true; return null;");
  e2e::pause(COUNT_WINDOW);
  auto counts = e2e::run_js(*window, "return window.__benchTimers;");
  std::printf(
      "\nTimers and animation frames after the loading hold ended (screen gone %.0f ms "
      "after the window opened), counted over %lld s:\n",
      hold_ms,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::seconds>(COUNT_WINDOW).count()));
  if (!counts || !counts->is_object()) {
    std::printf("  could not read the counts\n");
    return;
  }
  long long scheduled = 0, fired = 0;
  for (const char* name : {"setTimeout", "setInterval", "requestAnimationFrame"}) {
    const auto& entry = (*counts)[name];
    std::printf("  %-22s scheduled %4lld, callbacks run %4lld", name,
                entry["scheduled"].get<long long>(), entry["fired"].get<long long>());
    if (!entry["firedDelays"].empty())
      std::printf(" (set with delays %s ms)", entry["firedDelays"].dump().c_str());
    std::printf("   [before the count: %lld scheduled]\n",
                entry["beforeScheduled"].get<long long>());
    scheduled += entry["scheduled"].get<long long>();
    fired += entry["fired"].get<long long>();
  }
  std::printf("  total after the hold: %lld scheduled, %lld run (aim: 0)\n", scheduled, fired);
  (void)framework::destroy_window(*window);
}

}  // namespace

int main(int argc, char** argv) {
  const int loads = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_LOADS;
  e2e::StubWebApp web;
  web.serve_html("/app.html", APP_PAGE);

  framework::AppBuilder builder;
  builder.set_command_handler([](framework::CommandCall call) {
    framework::reply_ok(call, answer_for(call.name));
    return true;
  });
  builder.set_setup_hook([&](const framework::AppRef& ref) -> framework::Result<void> {
    const framework::AppRef app = framework::clone_app_ref(ref);
    measure_load_cost(app, web, loads);
    count_timers_after_hold(app, web);
    framework::exit_app(app, 0);
    return {};
  });
  framework::AppContext context;
  context.config.product_name = "bench-bridge-cost";
  context.local_pages = [](std::string_view) {
    return framework::LocalPageResponse{"not found", "text/plain", {}};
  };
  for (const char* command : BRIDGE_COMMANDS) {
    framework::CommandGrant grant{
        std::nullopt,
        {*support::compile_glob("main*")},
        {},
        framework::RemoteContext{*support::compile_url_pattern(web.origin() + "/*")}};
    context.access.allowed[command].push_back(std::move(grant));
  }
  auto app = framework::build_app(std::move(builder), std::move(context));
  if (!app) {
    std::fprintf(stderr, "cannot build the application: %s\n", app.error().text.c_str());
    return 1;
  }
  return framework::run_app(std::move(*app));
}
