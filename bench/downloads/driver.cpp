// A 200 MB download from loopback through the shell's way and a bare WebKitGTK program, each
// `runs` times in turn (5 by default), each run in fresh folders on one volume. Needs a display
// (xvfb-run) and a session bus (dbus-run-session).
//
//   bench_downloads [runs]

#include <httplib.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 200 MiB, 209,715,200 bytes; both the served body and the check that the downloaded file is whole
// use it.
constexpr std::size_t FILE_BYTES = 200u * 1024 * 1024;
constexpr int DEFAULT_RUNS = 5;

// The link's id is the one the CLICK script clicks; the server answers /file.bin with an
// attachment header so the engine treats it as a download.
constexpr const char* PAGE =
    "<!doctype html><title>bench</title><a id=file href=/file.bin>the file</a>";

// Runs `program` with the page and a destination in a fresh folder; its figure, if it had one.
std::optional<double> run_once(const char* program, const std::string& page) {
  // mkdtemp replaces the X's in place, so each run gets a fresh folder under /var/tmp.
  char pattern[] = "/var/tmp/bench-downloads-XXXXXX";
  if (!mkdtemp(pattern)) return std::nullopt;
  const fs::path root(pattern);
  fs::create_directories(root / "chosen");
  const fs::path destination = root / "chosen" / "file.bin";
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t child = fork();
  // In the child, stdout goes to the pipe, and HOME and the XDG cache and config folders point
  // into the run's folder, so each run starts with empty state on the destination's volume; 127 is
  // the exit code if execl fails.
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    execl(program, program, page.c_str(), destination.c_str(), nullptr);
    _exit(127);
  }
  // The parent closes its write end so the read loop sees end of file once the child exits.
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  std::optional<double> figure;
  // A figure counts only if the child exited with 0, the file has exactly FILE_BYTES bytes and the
  // output starts with "ms "; "ms 1834.2" gives 1834.2.
  const bool whole = fs::exists(destination) && fs::file_size(destination) == FILE_BYTES;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && whole && text.starts_with("ms "))
    figure = std::atof(text.c_str() + 3);
  // The folder is removed whether or not the run gave a figure.
  fs::remove_all(root);
  return figure;
}

void report(const char* name, std::vector<double> figures) {
  if (figures.empty()) {
    std::printf("%-6s no figure\n", name);
    return;
  }
  std::sort(figures.begin(), figures.end());
  // For an even count this takes the upper middle: 4 figures give index 2.
  const double median = figures[figures.size() / 2];
  // Throughput from the median: 209.7 MB over a 2000 ms median prints 105 MB/s.
  std::printf("%-6s median %8.1f ms  min %8.1f ms  max %8.1f ms  (%zu runs, %.0f MB/s)\n", name,
              median, figures.front(), figures.back(), figures.size(),
              FILE_BYTES / 1e6 / (median / 1e3));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_RUNS;
  // The whole file is held in memory once and shared by every request.
  const std::string bytes(FILE_BYTES, 'b');
  httplib::Server server;
  server.Get("/page.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(PAGE, "text/html");
  });
  server.Get("/file.bin", [&bytes](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
    response.set_content_provider(
        bytes.size(), "application/octet-stream",
        [&bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // Each provider call sends at most 1 MiB from the requested offset; returning the
          // write's result lets a failed write end the response.
          return sink.write(bytes.data() + offset, std::min<std::size_t>(length, 1 << 20));
        });
  });
  // Port 0 semantics: a free loopback port is picked, and the page URL is built from it.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/page.html";

  std::vector<double> shell, bare;
  // Within each round bare runs first, then shell, so slow drift over time touches both sides
  // alike.
  for (int run = 0; run < runs; ++run) {
    if (auto figure = run_once(BARE_SIDE, page)) bare.push_back(*figure);
    if (auto figure = run_once(SHELL_SIDE, page)) shell.push_back(*figure);
  }
  std::printf("%zu MB from loopback, click to file in the chosen folder\n", FILE_BYTES >> 20);
  report("bare", bare);
  report("shell", shell);
  if (!bare.empty() && !shell.empty()) {
    // report sorted its own copies; these are sorted again to take the medians for the ratio.
    std::sort(bare.begin(), bare.end());
    std::sort(shell.begin(), shell.end());
    std::printf("ratio  %.3f (shell median / bare median)\n",
                shell[shell.size() / 2] / bare[bare.size() / 2]);
  }
  // stop makes listen_after_bind return, so the join below does not block.
  server.stop();
  serving.join();
  return 0;
}
