// Runs each flood of the command channel as a program of its own, RUNS times in turn, and prints
// the median of each figure, with the aims beside the figures that have one.
// Usage: bench_flood [runs] [flood...]; floods: burst, endless, reads, single (all by default).

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The folder holding this executable, read from /proc/self/exe; bench_flood_shell is expected
// beside it.
std::filesystem::path here;

// The figures one run printed, none when it failed.
std::optional<std::map<std::string, double>> run(const std::string& flood) {
  const std::string command = (here / "bench_flood_shell").string() + " " + flood;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, pipe)) text += chunk;
  // A nonzero exit of the child, or a failure to wait for it, makes the whole run count as failed.
  if (pclose(pipe) != 0) return std::nullopt;
  std::map<std::string, double> figures;
  std::istringstream words(text);
  // Every whitespace-separated word with an '=' becomes a figure, "worst_ms=12.5" giving worst_ms
  // 12.5; other words are skipped and a repeated key keeps its last value.
  for (std::string word; words >> word;) {
    const auto equals = word.find('=');
    if (equals == std::string::npos) continue;
    figures[word.substr(0, equals)] = std::atof(word.c_str() + equals + 1);
  }
  // Output without any figure counts as a failure too.
  if (figures.empty()) return std::nullopt;
  return figures;
}

struct Flood {
  std::string name;
  std::string what;
  std::map<std::string, std::string> aims;  // figure -> aim text
  // One value per run that printed the key, so keys missing in some runs have fewer values.
  std::map<std::string, std::vector<double>> figures{};
  int failed = 0;
};

// Upper middle for even counts; never called on an empty vector, since a key exists only once a
// value was pushed for it.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  here = std::filesystem::canonical("/proc/self/exe").parent_path();
  int runs = 3;
  int first_flood = 1;
  // A leading digit marks a run count: "bench_flood 5 burst" gives 5 runs of burst, while
  // "bench_flood reads" keeps 3 runs.
  if (argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0]))) {
    runs = std::max(1, std::atoi(argv[1]));
    first_flood = 2;
  }
  std::vector<Flood> all = {
      {"burst",
       "300 download_append calls of 4 MiB sent at once",
       {{"worst_ms", "aim: at most 1000"}, {"rss_peak_mib", "aim: at most 600"}}},
      {"endless",
       "one 4 MiB download_append every 5 ms, never awaited, for 10 s",
       {{"worst_ms", "aim: at most 1000"}, {"rss_peak_mib", "aim: bounded"}}},
      {"reads", "200 incoming_read calls of 1 MiB at once", {{"worst_ms", "aim: at most 1000"}}},
      {"single", "sequential 4 MiB download_append calls", {}},
  };
  std::vector<Flood*> chosen;
  for (auto& flood : all) {
    // With no names given every flood is chosen; unknown names choose nothing and are not
    // reported.
    bool wanted = first_flood >= argc;
    for (int i = first_flood; i < argc; ++i) wanted = wanted || flood.name == argv[i];
    if (wanted) chosen.push_back(&flood);
  }
  // Each round runs every chosen flood once, so the floods alternate rather than running back to
  // back.
  for (int i = 0; i < runs; ++i) {
    for (auto* flood : chosen) {
      auto figures = run(flood->name);
      if (!figures) {
        ++flood->failed;
        continue;
      }
      for (const auto& [key, value] : *figures) flood->figures[key].push_back(value);
    }
  }
  std::printf(
      "floods of the command channel (median of %d runs; sizes of the shell's UI process, "
      "page_mib: the engine's processes; times in ms):\n",
      runs);
  // The exit code reflects failed runs only; figures are printed beside their aims but never
  // checked against them.
  bool ok = true;
  for (const auto* flood : chosen) {
    std::printf("%s: %s\n", flood->name.c_str(), flood->what.c_str());
    if (flood->failed) {
      std::printf("  %d of %d runs failed\n", flood->failed, runs);
      ok = false;
    }
    for (const auto& [key, values] : flood->figures) {
      std::printf("  %-16s %10.1f", key.c_str(), median(values));
      if (auto aim = flood->aims.find(key); aim != flood->aims.end())
        std::printf("   (%s)", aim->second.c_str());
      std::printf("\n");
    }
  }
  return ok ? 0 : 1;
}
