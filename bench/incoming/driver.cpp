// Runs the incoming queue's figures, each variant as a program of its own: the command bodies
// timed in-process, then the 64 MiB read through the shell's command channel and the same
// payload through the engine's bare user messages, taken in turn RUNS times; prints the medians.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "payload.hpp"

namespace {

// The folder this driver runs from, set first thing in main; every variant program is started from
// it.
std::filesystem::path here;

// Each read variant runs 3 times, so its median is the middle of its three sorted figures.
constexpr int RUNS = 3;

// The lines the program prints, none when it failed.
std::optional<std::vector<std::string>> run(const std::string& program) {
  FILE* pipe = popen((here / program).c_str(), "r");
  if (!pipe) return std::nullopt;
  std::vector<std::string> lines;
  char line[256] = {};
  // A line longer than 255 characters arrives as several entries, since fgets stops at the
  // buffer's end.
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(std::move(text));
  }
  // A nonzero exit and an empty output both count as failure, so lines printed before a failing
  // exit are dropped.
  if (pclose(pipe) != 0 || lines.empty()) return std::nullopt;
  return lines;
}

// Gathers one read variant's MB/s figures across runs. The decoder keeps the last run's name, and
// a single failed run makes the whole median absent.
struct Rate {
  std::vector<double> figures;
  std::string decoder;
  bool failed = false;

  void add(const std::optional<std::vector<std::string>>& lines) {
    double rate = 0;
    char name[64] = {};
    // Only the first line is parsed, in the "<MB/s> <decoder>" form report_read prints; the
    // decoder name is cut at 63 characters.
    if (!lines || std::sscanf(lines->front().c_str(), "%lf %63s", &rate, name) != 2) {
      failed = true;
      return;
    }
    figures.push_back(rate);
    decoder = name;
  }
  std::optional<double> median() const {
    if (failed || figures.empty()) return std::nullopt;
    auto sorted = figures;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this takes the upper of the two middle figures, e.g. index 2 of 4.
    return sorted[sorted.size() / 2];
  }
};

}  // namespace

int main() {
  // Resolving /proc/self/exe follows symlinks, so sibling programs are found next to the real
  // binary.
  here = std::filesystem::canonical("/proc/self/exe").parent_path();
  bool ok = true;

  std::printf("command bodies in-process, warm caches (medians):\n");
  double listing = 0, limit = 0, read = 0;
  unsigned long bytes = 0;
  auto bodies = run("bench_incoming_bodies");
  // The bodies program must print exactly two lines: "<listing ms> <limit ms> <bytes>", then
  // "<read ms>".
  if (bodies && bodies->size() == 2 &&
      std::sscanf((*bodies)[0].c_str(), "%lf %lf %lu", &listing, &limit, &bytes) == 3 &&
      std::sscanf((*bodies)[1].c_str(), "%lf", &read) == 1) {
    std::printf(
        "  incoming_pending, 1,000 entries of 3 files  %8.2f ms  as JSON text (%lu bytes)\n",
        listing, bytes);
    std::printf("  open, read and stat the same files (limit)  %8.2f ms", limit);
    // The ratio is printed only for a positive limit, avoiding a division by zero; e.g. 12 ms over
    // 8 ms prints 1.50x.
    if (limit > 0)
      std::printf("  pending is %.2fx the limit (aim: at most 1.50x)", listing / limit);
    std::printf("\n");
    std::printf("  incoming_read, one 1 MiB piece              %8.2f ms  as JSON text\n", read);
  } else {
    std::printf("  failed\n");
    ok = false;
  }

  Rate shell, bare;
  // Shell and bare alternate run by run, so both meet the same load on the machine.
  for (int i = 0; i < RUNS; ++i) {
    shell.add(run("bench_incoming_read"));
    bare.add(run("bench_incoming_bare"));
  }
  // With 64 MiB and 1 MiB pieces the shifts print 64 and 1024.
  std::printf(
      "%zu MiB in %zu KiB pieces, page -> program -> page, Base64 decoded in the page "
      "(median of %d runs, MB = 10^6 bytes):\n",
      bench::FILE_BYTES >> 20, bench::PIECE_BYTES >> 10, RUNS);
  auto shell_rate = shell.median(), bare_rate = bare.median();
  if (bare_rate) {
    std::printf("  bare user messages (limit)  %8.1f MB/s  decoder %s\n", *bare_rate,
                bare.decoder.c_str());
  } else {
    std::printf("  bare user messages (limit)  failed\n");
  }
  if (shell_rate) {
    std::printf("  shell incoming_read         %8.1f MB/s  decoder %s", *shell_rate,
                shell.decoder.c_str());
    // E.g. shell 400 MB/s against bare 800 MB/s prints 0.50x.
    if (bare_rate && *bare_rate > 0)
      std::printf("  %.2fx the limit (aim: at least 0.50x)", *shell_rate / *bare_rate);
    std::printf("\n");
  } else {
    std::printf("  shell incoming_read         failed\n");
  }
  // Exits 0 only when the bodies parsed and both read variants have a median.
  return ok && shell_rate && bare_rate ? 0 : 1;
}
