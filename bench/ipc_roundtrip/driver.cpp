// Runs every variant as a program of its own, RUNS times in turn, and prints the median figures:
// the mean round trip of page -> program -> page through the framework's invoke, through the
// engine's user messages with a minimal page extension (the limit of this engine), through a
// main-world script-message handler with reply, and through two of the shell's commands (one
// answered on the main thread, one from a task) behind its own access table and handler; and the
// resident size of one window on a blank page with the framework and without it.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "page_loop.hpp"

namespace {

std::filesystem::path here;

// Other work on the machine moves single runs a lot; the median of a few, taken in turn, less so.
constexpr int RUNS = 5;

// The number the variant prints, none when it failed.
std::optional<double> run(const std::string& program, const std::string& mode) {
  std::string command = (here / program).string() + " " + mode;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  double value = 0;
  bool read = std::fscanf(pipe, "%lf", &value) == 1;
  int status = pclose(pipe);
  if (!read || status != 0) return std::nullopt;
  return value;
}

struct Variant {
  Variant(const char* program, const char* mode) : program(program), mode(mode) {}
  const char* program;
  const char* mode;
  std::vector<double> figures;
  bool failed = false;

  std::optional<double> median() const {
    if (failed || figures.empty()) return std::nullopt;
    auto sorted = figures;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

void run_in_turn(std::vector<Variant*> variants) {
  for (int i = 0; i < RUNS; ++i) {
    for (auto* variant : variants) {
      if (auto figure = run(variant->program, variant->mode)) {
        variant->figures.push_back(*figure);
      } else {
        variant->failed = true;
      }
    }
  }
}

void print_round_trip(const char* name, std::optional<double> mean, std::optional<double> limit) {
  if (!mean) {
    std::printf("  %-44s failed\n", name);
    return;
  }
  std::printf("  %-44s %8.1f us", name, *mean);
  if (limit && *limit > 0) std::printf("   %.2fx the limit", *mean / *limit);
  std::printf("\n");
}

}  // namespace

int main() {
  here = std::filesystem::canonical("/proc/self/exe").parent_path();
  Variant framework{"bench_ipc_framework", "roundtrip"};
  Variant limit{"bench_ipc_bare", "extension"};
  Variant handler{"bench_ipc_bare", "script-handler"};
  Variant shell_inline{"bench_ipc_shell", "native_info"};
  Variant shell_task{"bench_ipc_shell", "notification_max_actions"};
  run_in_turn({&framework, &limit, &handler, &shell_inline, &shell_task});
  std::printf(
      "page -> program -> page, mean of %d sequential round trips (median of %d runs; aim for "
      "invoke: 1.05x):\n",
      bench::ROUND_TRIPS, RUNS);
  print_round_trip("framework invoke (page extension)", framework.median(), limit.median());
  print_round_trip("bare user messages (page extension, limit)", limit.median(), limit.median());
  print_round_trip("bare script-message handler with reply", handler.median(), limit.median());
  std::printf("the shell's commands through its access table and handler (aim: 1.10x, 1.20x):\n");
  print_round_trip("native_info (inline)", shell_inline.median(), limit.median());
  print_round_trip("notification_max_actions (task)", shell_task.median(), limit.median());

  Variant framework_memory{"bench_ipc_framework", "memory"};
  Variant bare_memory{"bench_ipc_bare", "memory"};
  Variant extension_memory{"bench_ipc_bare", "memory-extension"};
  run_in_turn({&framework_memory, &bare_memory, &extension_memory});
  auto framework_kib = framework_memory.median(), bare_kib = bare_memory.median();
  auto extension_kib = extension_memory.median();
  std::printf(
      "resident size of one window on a blank page, UI and engine processes (median of %d):\n",
      RUNS);
  if (framework_kib && bare_kib && extension_kib) {
    std::printf("  framework                          %8.1f MiB  %+6.1f MiB\n",
                *framework_kib / 1024, (*framework_kib - *bare_kib) / 1024);
    std::printf("  bare                               %8.1f MiB\n", *bare_kib / 1024);
    std::printf("  bare with the minimal page extension %6.1f MiB  %+6.1f MiB\n",
                *extension_kib / 1024, (*extension_kib - *bare_kib) / 1024);
    // Any page extension makes the engine's web process grow alike, so the framework's own
    // cost is what it adds to a bare program that loads the minimal one.
    std::printf(
        "  framework's own cost (framework - bare with the extension) %+6.1f MiB"
        "   (aim: at most +1.0 MiB)\n",
        (*framework_kib - *extension_kib) / 1024);
  } else {
    std::printf("  failed\n");
  }
  return framework.median() && limit.median() && handler.median() && shell_inline.median() &&
                 shell_task.median() && framework_kib && bare_kib && extension_kib
             ? 0
             : 1;
}
