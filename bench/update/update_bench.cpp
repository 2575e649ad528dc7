// Prints, each the median of RUNS runs: the time to verify a signed 100 MiB installer held in
// memory, and `minisign -V` on the same file; the throughput of a 100 MiB download from a
// loopback server through the service's HTTP client and through `curl -o /dev/null`; and the
// time and the peak resident memory that the service's whole download (with its verification)
// adds, measured in a process of its own.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <framework/app.hpp>
#include <framework/services/update.hpp>
#include <headless/headless.hpp>
#include <support/base64.hpp>
#include <support/http.hpp>

#include "test_signing.hpp"

// Declared so that posix_spawnp hands the children (minisign, curl and this program itself) the
// benchmark's own environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// 100 << 20 is 104,857,600 bytes, a multiple of 8, so make_installer's 8-byte steps fill the
// buffer exactly.
constexpr std::size_t SIZE = 100u << 20;
constexpr int RUNS = 3;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy and sorts it, then returns the element at size / 2: with 3 runs, the middle one.
// Results are printed only while status stays 0, and by then each vector holds RUNS values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Fills the buffer from a fixed seed, 8 bytes per step, so every run signs and serves the same
// bytes.
std::vector<std::uint8_t> make_installer() {
  std::vector<std::uint8_t> bytes(SIZE);
  const char header[] = "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1";
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (std::size_t i = 0; i < SIZE; i += 8) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    std::memcpy(bytes.data() + i, &z, 8);
  }
  // Written after the loop, so the fixed header replaces the first generated word.
  std::memcpy(bytes.data(), header, 8);
  return bytes;
}

// Runs a program (path first, looked up on the search path) and returns its standard output,
// none when it failed.
std::optional<std::string> output_of(const std::vector<std::string>& args) {
  // The child's standard output is duplicated onto the pipe's write end, and the child closes its
  // copy of the read end.
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so read sees end-of-file once the child exits; with it still
  // open, the loop would block forever.
  close(pipe_ends[1]);
  std::string text;
  char piece[4096];
  ssize_t got = 0;
  // Drains the pipe until end-of-file or an error; it is skipped when the spawn failed.
  while (started == 0 && (got = read(pipe_ends[0], piece, sizeof piece)) > 0)
    text.append(piece, got);
  close(pipe_ends[0]);
  if (started != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal or a non-zero exit gives nothing, so timed_run counts a failed minisign as a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Wall time covers the spawn, the child's whole run and the draining of its output.
std::optional<double> timed_run(const std::vector<std::string>& args) {
  const auto start = Clock::now();
  if (!output_of(args)) return std::nullopt;
  return seconds_since(start);
}

// Serves the file from a process of its own, so that its memory is not the client's; answers
// the port.
pid_t serve(const std::filesystem::path& file, int& port) {
  // The parent blocks reading the child's port; a short read leaves the port at 0, which main
  // refuses.
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  const pid_t pid = fork();
  if (pid != 0) {
    close(pipe_ends[1]);
    if (read(pipe_ends[0], &port, sizeof port) != sizeof port) port = 0;
    close(pipe_ends[0]);
    return pid;
  }
  // The child maps the file read-only and serves it through a content provider.
  const int fd = open(file.c_str(), O_RDONLY);
  void* mapped = mmap(nullptr, SIZE, PROT_READ, MAP_PRIVATE, fd, 0);
  const char* data = static_cast<const char*>(mapped);
  httplib::Server server;
  server.Get("/installer.msi", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        SIZE, "application/octet-stream",
        [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // Each call writes at most 1 MiB from the requested offset; a 4 MiB request therefore
          // writes 1 MiB, and httplib asks again for the rest.
          return sink.write(data + offset, std::min<std::size_t>(length, 1u << 20));
        });
  });
  // The port is bound before it is reported, so the parent never gets a port that is not yet
  // bound.
  int bound = server.bind_to_any_port("127.0.0.1");
  (void)!write(pipe_ends[1], &bound, sizeof bound);
  close(pipe_ends[1]);
  server.listen_after_bind();
  // _exit skips the exit handlers and destructors of the forked copy of the parent.
  _exit(0);
}

// rfind at position 0 is a prefix test; stoull skips the spaces after the field name and stops at
// " kB". A missing field gives 0.
std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
  }
  return 0;
}

framework::UpdaterSettings settings() {
  framework::UpdaterSettings settings;
  settings.endpoints = {"https://updates.example.com/desktop/latest.json"};
  settings.pubkey = support::base64_encode(test_signing::test_public_key_file());
  return settings;
}

// The service on the headless backend, as an application holds it.
struct Service {
  std::unique_ptr<framework::headless::Driver> driver;
  std::shared_ptr<framework::UpdateService> service;
};

// Starts the updater plugin on the headless backend with a virtual runtime; on failure it prints
// the error and returns nothing.
std::optional<Service> start_service() {
  framework::AppContext context;
  context.config.product_name = "Bench";
  context.config.version = "0.3.10";
  context.config.identifier = "org.example.bench";
  context.config.plugins = {{"updater",
                             {{"endpoints", settings().endpoints},
                              {"pubkey", settings().pubkey},
                              {"requireSignedVersion", true}}}};
  framework::AppBuilder builder;
  builder.add_plugin(framework::update_plugin({"bench"}));
  auto driver = framework::headless::start_app(std::move(builder), std::move(context),
                                               std::make_shared<framework::VirtualRuntime>());
  if (!driver) {
    std::fprintf(stderr, "cannot start the service: %s\n", driver.error().text.c_str());
    return std::nullopt;
  }
  auto service = framework::find_app_state<framework::UpdateService>((*driver)->app());
  return Service{std::move(*driver), std::move(service)};
}

// Release 0.4.0 over 0.3.10, the same version as the trusted comment main signs.
framework::UpdateRecord record_for(std::string url, std::string signature) {
  framework::UpdateRecord record;
  record.version = "0.4.0";
  record.current_version = "0.3.10";
  record.download_url = std::move(url);
  record.signature = std::move(signature);
  return record;
}

// In a process of its own: one whole download through the service; prints its time and the
// peak resident memory it added.
int download_once(const std::string& url, const std::string& signature) {
  // The service starts before the peak is reset, so its start-up memory is not counted.
  auto service = start_service();
  if (!service) return 1;
  // Peak counting starts here ("5" resets the peak to the current size).
  std::ofstream("/proc/self/clear_refs") << "5";
  // The figure printed is VmHWM minus this value: for example, 20,000 KiB here and a peak of
  // 130,000 KiB give 110,000 KiB added.
  const std::uint64_t before = status_kib("VmRSS:");
  const auto start = Clock::now();
  const auto bytes = service->service->download_update(record_for(url, signature));
  const double elapsed = seconds_since(start);
  // The error text is read only when there is no value; a body of the wrong size is reported as
  // short.
  if (!bytes || bytes->size() != SIZE) {
    std::fprintf(stderr, "download failed: %s\n", bytes ? "short" : bytes.error().text.c_str());
    return 1;
  }
  std::printf("%.4f %llu\n", elapsed,
              static_cast<unsigned long long>(status_kib("VmHWM:") - before));
  return 0;
}

// In a process of its own: the HTTP client alone, as curl runs alone.
int transfer_once(const std::string& url) {
  // The client's one-time set-up first, which curl's own figure leaves out as well.
  support::HttpRequest warm_up;
  warm_up.url = url.substr(0, url.rfind('/')) + "/none";
  (void)support::http_get(warm_up);
  support::HttpRequest request;
  request.url = url;
  request.time_limit = std::chrono::seconds(1800);
  request.size_limit = SIZE;
  const auto start = Clock::now();
  auto response = support::http_get(request);
  const double elapsed = seconds_since(start);
  if (!response || response->body.size() != SIZE) return 1;
  std::printf("%.4f\n", elapsed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With these arguments, the program acts as the child run for one measurement; otherwise it
  // drives the whole benchmark.
  if (argc == 4 && std::string(argv[1]) == "--download") return download_once(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--transfer") return transfer_once(argv[2]);
  // The children rerun this same binary through its resolved path.
  const std::string self = std::filesystem::canonical("/proc/self/exe");

  // mkdtemp replaces the X's in place, so folder names the created directory.
  char pattern[] = "/tmp/bench-update-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::filesystem::path folder = pattern;
  const auto file = folder / "installer.msi";
  {
    const auto bytes = make_installer();
    test_signing::write_file(file, bytes);
  }
  const auto signature_file = test_signing::sign_file(file, "timestamp:1\tversion:0.4.0");
  if (!signature_file) {
    std::fprintf(stderr, "minisign could not sign the installer\n");
    return 1;
  }
  // The signature file's contents are base64-encoded, as the update record carries them.
  const std::string signature = support::base64_encode(*signature_file);
  int port = 0;
  const pid_t server = serve(file, port);
  if (server < 0 || port == 0) return 1;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/installer.msi";

  int status = 0;
  {
    auto service = start_service();
    if (!service) return 1;
    // The installer is read back into memory, so the service's timing covers neither disk nor
    // network, while minisign's covers its process start and its own file read.
    std::vector<std::uint8_t> bytes(SIZE);
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), SIZE);
    const auto record = record_for(url, signature);
    std::vector<double> ours, theirs;
    for (int run = 0; run < RUNS; ++run) {
      const auto start = Clock::now();
      if (auto verified = service->service->verify_update_signature(record, bytes); !verified) {
        std::fprintf(stderr, "verification failed: %s\n", verified.error().text.c_str());
        status = 1;
        break;
      }
      ours.push_back(seconds_since(start));
      auto minisign =
          timed_run({"minisign", "-V", "-q", "-p", test_signing::test_public_key().string(), "-m",
                     file.string(), "-x", file.string() + ".minisig"});
      if (!minisign) {
        std::fprintf(stderr, "minisign -V failed\n");
        status = 1;
        break;
      }
      theirs.push_back(*minisign);
    }
    if (status == 0) {
      std::printf("verify 100 MiB (prehashed): service %.3f s, minisign -V %.3f s (%.2fx)\n",
                  median(ours), median(theirs), median(theirs) / median(ours));
    }
  }

  std::vector<double> client, curl, whole, added;
  // A verification failure leaves status at 1, so this loop does not run.
  for (int run = 0; run < RUNS && status == 0; ++run) {
    auto transfer = output_of({self, "--transfer", url});
    // curl's own figure for the transfer, as the client's is taken inside its process.
    auto by_curl = output_of({"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", url});
    auto download = output_of({self, "--download", url, signature});
    double seconds = 0;
    unsigned long long kib = 0;
    // The download child must print exactly two fields, its seconds and its KiB.
    if (!transfer || !by_curl || !download ||
        std::sscanf(download->c_str(), "%lf %llu", &seconds, &kib) != 2) {
      std::fprintf(stderr, "a download failed\n");
      status = 1;
      break;
    }
    // Each child prints just a number of seconds, such as "0.1234", which stod reads.
    client.push_back(std::stod(*transfer));
    curl.push_back(std::stod(*by_curl));
    whole.push_back(seconds);
    added.push_back(static_cast<double>(kib));
  }
  if (status == 0) {
    // mib is 100, so throughput is 100 divided by the median seconds; the ratio above 1 means the
    // service's client was faster than curl.
    const double mib = static_cast<double>(SIZE) / (1 << 20);
    std::printf(
        "download 100 MiB from loopback: HTTP client %.0f MiB/s, curl -o /dev/null %.0f "
        "MiB/s (%.2fx)\n",
        mib / median(client), mib / median(curl), median(curl) / median(client));
    // KiB / 1024 gives MiB, and KiB * 1024 / SIZE the share of the installer: 102,400 KiB gives
    // 100.0 MiB and 1.000x.
    std::printf(
        "whole download with verification: %.3f s, peak resident memory added %.1f MiB "
        "(%.3fx the installer)\n",
        median(whole), median(added) / 1024, median(added) * 1024 / SIZE);
  }
  // Stops and reaps the server before removing the temporary folder it served from.
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::filesystem::remove_all(folder);
  return status;
}
