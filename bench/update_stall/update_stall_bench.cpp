// The longest gap between the turns of the main loop (a 1 ms timer on it) while the shell's own
// check downloads and verifies a signed 100 MiB installer from a loopback server, next to the
// longest gap over the same time with nothing downloading. Each run measures the quiet period
// first, then the check, as the background loop runs it, on a worker thread; the application has
// its main window and the shell's menu, whose item the check changes. Prints each run and the
// medians.
//
//   bench_update_stall [runs]   (3 by default)

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <framework/app.hpp>
#include <framework/services/update.hpp>
#include <framework/window.hpp>
#include <support/base64.hpp>

#include "blank_main_window.hpp"
#include "give_up.hpp"
#include "lib/app_menu.hpp"
#include "test_signing.hpp"
#include "updater/update_checks.hpp"
#include "updater/updater.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t SIZE = 100u << 20;

int runs = 3;
std::filesystem::path folder;
int port = 0;

// Turns of the main loop: the longest gap since the last reset, in microseconds.
std::atomic<long long> last_turn_us = 0;
std::atomic<long long> longest_gap_us = 0;

long long now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

gboolean on_turn(gpointer) {
  const long long now = now_us();
  const long long gap = now - last_turn_us.exchange(now);
  long long longest = longest_gap_us.load();
  while (gap > longest && !longest_gap_us.compare_exchange_weak(longest, gap)) {
  }
  return G_SOURCE_CONTINUE;
}

void reset_gaps() {
  last_turn_us = now_us();
  longest_gap_us = 0;
}

std::vector<std::uint8_t> make_installer() {
  std::vector<std::uint8_t> bytes(SIZE);
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (std::size_t i = 0; i < SIZE; i += 8) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    std::memcpy(bytes.data() + i, &state, 8);
  }
  std::memcpy(bytes.data(), "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8);
  return bytes;
}

// Serves the manifest of release 0.4.0 and its installer from a process of its own, so that its
// work is not the program's; answers its id and sets `port`.
pid_t serve(const std::string& signature, const std::filesystem::path& installer) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  const pid_t pid = fork();
  if (pid != 0) {
    close(ends[1]);
    if (read(ends[0], &port, sizeof port) != sizeof port) port = 0;
    close(ends[0]);
    return pid;
  }
  close(ends[0]);
  const std::string body = test_signing::read_file(installer);
  httplib::Server server;
  const int bound = server.bind_to_any_port("127.0.0.1");
  const std::string manifest = nlohmann::json{
      {"version", "0.4.0"},
      {"platforms",
       {{"windows-x86_64-msi",
         {{"url", "http://127.0.0.1:" + std::to_string(bound) + "/installer.msi"},
          {"signature",
           signature}}}}}}.dump();
  server.Get("/desktop/latest.json", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(manifest, "application/json");
  });
  server.Get("/installer.msi", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
  });
  if (write(ends[1], &bound, sizeof bound) != sizeof bound) _exit(1);
  close(ends[1]);
  server.listen_after_bind();
  _exit(0);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void measure(framework::AppRef app) {
  std::vector<double> quiet, busy;
  auto& updates = framework::app_state<pelmor::Updates>(app);
  // One unmeasured round first: the first download maps its memory and warms the client.
  for (int run = -1; run < runs; ++run) {
    reset_gaps();
    const auto start = Clock::now();
    pelmor::check_for_updates(app, false);
    const auto took = Clock::now() - start;
    const double busy_ms = static_cast<double>(longest_gap_us.load()) / 1000.0;
    const bool ready = pelmor::current_update_status(app).state == "ready";
    updates.set_idle();
    if (!ready) {
      std::fprintf(stderr, "bench: the check did not download the update\n");
      std::exit(1);
    }
    reset_gaps();
    std::this_thread::sleep_for(took);
    const double quiet_ms = static_cast<double>(longest_gap_us.load()) / 1000.0;
    if (run < 0) continue;
    busy.push_back(busy_ms);
    quiet.push_back(quiet_ms);
    std::printf(
        "run %d: download %.0f ms, longest main-loop gap %.2f ms downloading, %.2f ms "
        "with nothing to do\n",
        run + 1, std::chrono::duration<double, std::milli>(took).count(), busy_ms, quiet_ms);
  }
  std::printf(
      "median longest main-loop gap: %.2f ms during a 100 MiB update download, %.2f ms "
      "without (1 ms timer)\n",
      median(busy), median(quiet));
  std::fflush(stdout);
  (void)framework::post_to_main_thread(app, [app] { framework::exit_app(app, 0); });
}

framework::Result<void> setup(const framework::AppRef& app) {
  auto window = framework::open_web_window(app, bench::blank_main_window());
  if (!window) return std::unexpected(window.error());
  if (auto menu = pelmor::install_app_menu(app); !menu) return menu;
  reset_gaps();
  g_timeout_add(1, on_turn, nullptr);
  std::thread([app] { measure(app); }).detach();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) runs = std::max(1, std::atoi(argv[1]));
  char pattern[] = "/tmp/bench-update-stall-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  folder = pattern;
  const auto installer = folder / "installer.msi";
  test_signing::write_file(installer, make_installer());
  const auto signature = test_signing::sign_file(installer, "timestamp:1\tversion:0.4.0");
  if (!signature) {
    std::fprintf(stderr, "minisign could not sign the installer\n");
    return 1;
  }
  const pid_t server = serve(support::base64_encode(*signature), installer);
  if (server < 0 || port == 0) return 1;

  framework::AppContext context;
  context.config.product_name = "Pelmor";
  context.config.version = "0.3.10";
  context.config.identifier = "com.pelmor.bench-update-stall";
  context.config.plugins = {
      {"updater",
       {{"endpoints", {"http://127.0.0.1:" + std::to_string(port) + "/desktop/latest.json"}},
        {"pubkey", support::base64_encode(test_signing::test_public_key_file())},
        {"requireSignedVersion", true},
        {"windows", {{"installMode", "passive"}}}}}};
  context.local_pages = &bench::serve_blank_page;
  framework::AppBuilder builder;
  builder.add_plugin(framework::update_plugin({"bench_update_stall"}));
  builder.set_setup_hook(&setup);
  int code = 1;
  if (auto app = framework::build_app(std::move(builder), std::move(context))) {
    bench::give_up_later([] { std::_Exit(2); });
    code = framework::run_app(std::move(*app));
  } else {
    std::fprintf(stderr, "bench: %s\n", app.error().text.c_str());
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::filesystem::remove_all(folder);
  return code;
}
