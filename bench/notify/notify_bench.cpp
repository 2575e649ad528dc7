// Starts the stand-in notification daemon (python3-dbusmock's template) on the session bus, times
// its Notify round trip from a bare GDBus client, then in the shell's page the round trip of a
// command that does nothing (`push_token`) and of `notify`, and prints them with the ratio of
// `notify` to the sum of the two parts it is made of. The alert sounds each banner starts are
// pointed at a sound server that does not exist.

#include <gio/gio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "shell_page.hpp"

namespace {

constexpr int WARM_UP = 50;
constexpr int CALLS = 1000;

GVariant* notify_args() {
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  return g_variant_new("(susssasa{sv}i)", "Pelmor", 0u, "", "t", "b", &actions, &hints, -1);
}

bool call_notify(GDBusConnection* bus) {
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", notify_args(), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (answer == nullptr) return false;
  g_variant_unref(answer);
  return true;
}

// The mean Notify round trip of a bare client in microseconds; none when the daemon is missing.
double bare_round_trip(GDBusConnection* bus) {
  for (int i = 0; i < WARM_UP; ++i)
    if (!call_notify(bus)) return -1;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < CALLS; ++i)
    if (!call_notify(bus)) return -1;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
             .count() /
         CALLS;
}

// The page's mean round trip of `command` in microseconds, as a JavaScript expression.
std::string page_round_trip(const std::string& command, const std::string& args) {
  return "await (async () => { const call = () => invoke('" + command + "', " + args +
         "); if ((await call()) !== null) throw new Error('" + command +
         " did not answer null'); for (let i = 0; i < " + std::to_string(WARM_UP) +
         "; i++) await call(); const start = performance.now(); for (let i = 0; i < " +
         std::to_string(CALLS) +
         "; i++) await call(); return (performance.now() - start) * 1000 / " +
         std::to_string(CALLS) + "; })()";
}

std::string page_script() {
  return "(async () => { const invoke = window.__FRAMEWORK_INTERNALS__.invoke;"
         " try { const bare = " +
         page_round_trip("push_token", "{}") +
         "; const notify = " + page_round_trip("notify", "{title: 't', body: 'b', silent: false}") +
         "; document.title = 'done:' + bare + ' ' + notify;"
         " } catch (e) { document.title = 'failed:' + e; } })();";
}

}  // namespace

int main() {
  e2e::ChildProcess daemon(
      {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"});
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    std::fprintf(stderr, "bench: no session bus; run it under tests/e2e/isolated-display\n");
    return 1;
  }
  double bare = -1;
  for (int tries = 0; tries < 100 && bare < 0; ++tries) {
    if (call_notify(bus))
      bare = bare_round_trip(bus);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (bare < 0) {
    std::fprintf(stderr, "bench: the stand-in notification daemon did not answer\n");
    return 1;
  }
  setenv("PULSE_SERVER", "unix:/nonexistent/bench-notify/native", 1);
  return bench::run_shell_page(page_script(), [bare](const std::string& figures) {
    double page = 0, shell = 0;
    if (std::sscanf(figures.c_str(), "%lf %lf", &page, &shell) != 2) return 1;
    std::printf("round trip push_token from the page %8.1f us\n", page);
    std::printf("round trip Notify, bare GDBus       %8.1f us\n", bare);
    std::printf("round trip notify from the page     %8.1f us\n", shell);
    std::printf("ratio to the sum of both %.2f (aim: at most 1.2)\n", shell / (page + bare));
    return 0;
  });
}
