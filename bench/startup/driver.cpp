// Start-up of the shell against a bare WebKitGTK program: from the moment the process is
// spawned to the main window shown (mapped by the X server) and its first page finished, each
// variant `runs` times in turn (9 by default), each run in a fresh home and runtime folder so
// the single-instance guard never finds an earlier instance. The shipped program runs in turn
// with them, timed to its window's mapping. Needs a display (run it under xvfb-run) and a
// session bus (dbus-run-session).
//
//   bench_startup [runs]

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "marks.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int DEFAULT_RUNS = 9;
constexpr int RUN_TIMEOUT_MS = 60'000;

// Milliseconds from the spawn to each mark the variant printed.
using Marks = std::map<std::string, double>;

std::vector<std::string> fresh_environment(const fs::path& home, const fs::path& runtime) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with("HOME=") || text.starts_with("XDG_RUNTIME_DIR=") ||
        text.starts_with("XDG_DATA_HOME=") || text.starts_with("XDG_CONFIG_HOME=") ||
        text.starts_with("XDG_CACHE_HOME=") || text.starts_with("XDG_STATE_HOME=")) {
      continue;
    }
    env.emplace_back(text);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  return env;
}

// Whether `window` belongs to the process `pid`, by the process id its toolkit sets on it.
bool window_of(Display* display, Window window, pid_t pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, "_NET_WM_PID", False);
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &left, &data) != Success) {
    return false;
  }
  bool ours = data && format == 32 && count == 1 &&
              static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
  if (data) XFree(data);
  return ours;
}

// A window mapped a moment ago can be gone by the time its process is asked for (some other
// program's short-lived window): its property is then not found, which is no failure of the run.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

// Asks `window` to close as its window manager would, so the program ends its own way and
// takes its web processes with it.
void request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Waits up to `timeout_ms` for `child` to end, then stops it.
void reap(pid_t child, int timeout_ms) {
  int status = 0;
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (waitpid(child, &status, WNOHANG) == child) return;
    usleep(10'000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
}

// Runs `program` once. With `display`, the program prints nothing and the run ends when the X
// server maps a top-level window of its process, which is then asked to close: that is how the
// shipped program is watched, since it has no way to tell when its page finished, nor should it.
std::optional<Marks> run_once(const fs::path& program, std::string* uri,
                              Display* display = nullptr) {
  char pattern[] = "/tmp/bench-startup-XXXXXX";
  if (!mkdtemp(pattern)) return std::nullopt;
  const fs::path root(pattern), home = root / "home", runtime = root / "runtime";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

  auto env = fresh_environment(home, runtime);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);

  pid_t child = 0;
  if (display) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
  }
  const auto spawned_at = startup_bench::monotonic_ns();
  const int spawn_error = posix_spawn(&child, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawn_error != 0) {
    close(out[0]);
    fs::remove_all(root);
    return std::nullopt;
  }

  std::string text;
  char buffer[4096];
  bool timed_out = false, mapped = false;
  std::int64_t mapped_at = 0;
  Window mapped_window = None;
  while (!mapped) {
    pollfd wait_for[2] = {{out[0], POLLIN, 0},
                          {display ? ConnectionNumber(display) : -1, POLLIN, 0}};
    // Events already read into Xlib's queue do not wake poll.
    int ready = display && XPending(display) ? 1 : poll(wait_for, 2, RUN_TIMEOUT_MS);
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    while (display && XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && window_of(display, event.xmap.window, child)) {
        mapped_at = startup_bench::monotonic_ns();
        mapped_window = event.xmap.window;
        mapped = true;
      }
    }
    if (mapped || !(wait_for[0].revents & (POLLIN | POLLHUP))) continue;
    ssize_t count = read(out[0], buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  close(out[0]);
  if (display) XSelectInput(display, DefaultRootWindow(display), NoEventMask);
  if (timed_out) kill(child, SIGKILL);
  if (mapped) request_close(display, mapped_window);
  reap(child, RUN_TIMEOUT_MS);
  fs::remove_all(root);

  Marks marks;
  if (display) {
    if (!mapped) return std::nullopt;
    marks["shown"] = static_cast<double>(mapped_at - spawned_at) / 1e6;
    return marks;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string name = line.substr(0, space), value = line.substr(space + 1);
    if (name == "uri") {
      if (uri) *uri = value;
      continue;
    }
    marks[name] = static_cast<double>(std::atoll(value.c_str()) - spawned_at) / 1e6;
  }
  if (timed_out || !marks.contains("loaded") || !marks.contains("shown")) return std::nullopt;
  // What the user waits for: both the window on screen and its page finished.
  marks["ready"] = std::max(marks["loaded"], marks["shown"]);
  return marks;
}

struct Variant {
  const char* name;
  const char* program;
  std::vector<Marks> runs;
  int failures = 0;
  std::string uri;

  std::vector<double> figures(const std::string& mark) const {
    std::vector<double> values;
    for (const auto& run : runs)
      if (auto found = run.find(mark); found != run.end()) values.push_back(found->second);
    std::sort(values.begin(), values.end());
    return values;
  }
  std::optional<double> median(const std::string& mark) const {
    auto values = figures(mark);
    if (values.empty()) return std::nullopt;
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  }
  std::optional<double> best(const std::string& mark) const {
    auto values = figures(mark);
    if (values.empty()) return std::nullopt;
    return values.front();
  }
};

void print_figure(const char* label, std::optional<double> value) {
  if (value) {
    std::printf(" %s %8.1f", label, *value);
  } else {
    std::printf(" %s %8s", label, "-");
  }
}

// One line: the variant's median and best time to `mark`, and how many of its runs failed.
void print_median_and_best(const Variant& variant, const char* mark) {
  std::printf("  %-24s", variant.name);
  print_figure("median", variant.median(mark));
  print_figure("  best", variant.best(mark));
  if (variant.failures) std::printf("   (%d runs failed)", variant.failures);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_RUNS;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_startup needs a display: run it under xvfb-run\n");
    return 1;
  }
#ifdef STARTUP_DEV_ORIGIN
  std::printf(
      "Note: a development build; the shell's main window opens %s, not the start page "
      "the bare window shows. Configure without PELMOR_DEV_ORIGIN for the release "
      "figures.\n\n",
      STARTUP_DEV_ORIGIN);
#endif
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  Variant shell{"shell (its run path)", "bench_startup_shell", {}, 0, {}};
  Variant bare{"bare WebKitGTK window", "bench_startup_bare", {}, 0, {}};

  // The shipped program, unchanged, watched through the X server: only its window's mapping is
  // seen, which checks that the benchmark's build of the same path shows its window as soon.
#ifdef STARTUP_SHIPPED_PROGRAM
  Variant shipped{"pelmor (shipped program)", STARTUP_SHIPPED_PROGRAM, {}, 0, {}};
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(&ignore_x_error);
#endif

  // One run of each first, unmeasured: the first start of a program after a build pays for
  // reading it and its libraries from disk.
  for (auto* variant : {&shell, &bare}) (void)run_once(here / variant->program, nullptr);
#ifdef STARTUP_SHIPPED_PROGRAM
  (void)run_once(shipped.program, nullptr, display);
#endif
  for (int i = 0; i < runs; ++i) {
    for (auto* variant : {&shell, &bare}) {
      if (auto marks = run_once(here / variant->program, &variant->uri)) {
        variant->runs.push_back(std::move(*marks));
      } else {
        ++variant->failures;
      }
    }
#ifdef STARTUP_SHIPPED_PROGRAM
    if (auto marks = run_once(shipped.program, nullptr, display)) {
      shipped.runs.push_back(std::move(*marks));
    } else {
      ++shipped.failures;
    }
#endif
  }

  std::printf(
      "Start-up: spawn -> main window shown and its first page finished, %d runs each "
      "in turn (ms)\n",
      runs);
  for (const auto* variant : {&shell, &bare}) print_median_and_best(*variant, "ready");
  const auto shell_median = shell.median("ready"), bare_median = bare.median("ready");
  const auto shell_best = shell.best("ready"), bare_best = bare.best("ready");
  if (shell_median && bare_median && shell_best && bare_best) {
    std::printf("  shell / bare: median %.2fx, best %.2fx (aim: at most 1.05x)\n",
                *shell_median / *bare_median, *shell_best / *bare_best);
  }

  std::printf("\nMedian ms from spawn to each step\n");
  std::printf("  %-24s %8s %8s %8s %8s %8s\n", "", "main", "setup", "shown", "loaded", "ready");
  for (const auto* variant : {&shell, &bare}) {
    std::printf("  %-24s", variant->name);
    for (const char* mark : {"main", "setup", "shown", "loaded", "ready"}) {
      auto value = variant->median(mark);
      if (value) {
        std::printf(" %8.1f", *value);
      } else {
        std::printf(" %8s", "-");
      }
    }
    std::printf("\n");
  }
  // Main-thread work before the window can show, step by step: the context (built on its own
  // thread, waited for), the application, the backend's start up to the setup hook, and the hook
  // itself (the window built and shown).
  auto step = [&](const char* from, const char* to) {
    std::vector<double> values;
    for (const auto& run : shell.runs)
      if (run.contains(from) && run.contains(to)) values.push_back(run.at(to) - run.at(from));
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  std::printf("\nShell main thread before the window shows (median ms):\n");
  std::printf("  spawn -> main (loading the program)     %8.1f\n",
              shell.median("main").value_or(0));
  std::printf("  main -> context built                   %8.1f\n", step("main", "context"));
  std::printf("  context -> application built            %8.1f\n", step("context", "built"));
  std::printf("  application -> setup hook (backend)     %8.1f\n", step("built", "setup"));
  std::printf("  setup hook (on_setup: window, shown)    %8.1f\n", step("setup", "setup_done"));
  std::printf("  setup hook done -> mapped on screen     %8.1f\n", step("setup_done", "shown"));
  std::printf("  bare: main -> window shown and loading  %8.1f\n",
              bare.median("setup_done").value_or(0) - bare.median("main").value_or(0));
  std::printf("  first page: shell %s\n              bare %s\n",
              shell.uri.empty() ? "(none)" : shell.uri.c_str(),
              bare.uri.empty() ? "(none)" : bare.uri.c_str());
#ifdef STARTUP_SHIPPED_PROGRAM
  std::printf("\nSpawn -> main window mapped (the X server's MapNotify; ms)\n");
  for (const auto* variant : {&shipped, &shell}) print_median_and_best(*variant, "shown");
  XCloseDisplay(display);
#endif
  // The last program's web processes end a moment after it; the display has to outlive them.
  usleep(1'000'000);
  return 0;
}
