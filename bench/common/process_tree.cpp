/*
 * Sums resident memory and CPU time over this process and every process below it by reading
 * Linux's /proc. Each sum scans the numeric /proc entries once to map parents to children, walks
 * that map from getpid(), then reads each found process's status or stat file. A process that
 * exits between the scan and the read adds zero.
 */
#include "process_tree.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

namespace {

// The fields of /proc/<pid>/stat after the command name, which sits in brackets and may hold
// spaces: the state is [0], the parent [1], user and system time in ticks [11] and [12].
std::vector<std::string> stat_fields(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> fields;
  // The last ')' is used, so a command name that itself holds ')' does not shift the fields; the
  // +2 skips the bracket and the space after it.
  auto close = text.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 2));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::uint64_t resident_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The number follows the 6-character key, so "VmRSS:    51200 kB" yields 51200: stoull skips
    // the leading spaces and stops at " kB".
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

double cpu_ticks(int pid) {
  auto fields = stat_fields("/proc/" + std::to_string(pid) + "/stat");
  if (fields.size() < 13) return 0;
  return std::stod(fields[11]) + std::stod(fields[12]);
}

// This process and every process below it.
std::vector<int> self_and_descendants() {
  std::map<int, std::vector<int>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Only all-digit names are processes, so entries such as "self" are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto fields = stat_fields(entry.path() / "stat");
    if (fields.size() < 2) continue;
    children[std::stoi(fields[1])].push_back(std::stoi(name));
  }
  std::vector<int> found;
  std::vector<int> pending{static_cast<int>(getpid())};
  std::set<int> seen;
  while (!pending.empty()) {
    int pid = pending.back();
    pending.pop_back();
    // The seen set keeps any pid from being counted twice.
    if (!seen.insert(pid).second) continue;
    found.push_back(pid);
    for (int child : children[pid]) pending.push_back(child);
  }
  return found;
}

}  // namespace

std::uint64_t resident_kib_with_children() {
  std::uint64_t total = 0;
  for (int pid : self_and_descendants()) total += resident_kib(pid);
  return total;
}

double cpu_ms_with_children() {
  double ticks = 0;
  for (int pid : self_and_descendants()) ticks += cpu_ticks(pid);
  // For example, 250 ticks at 100 ticks a second give 2500 ms.
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
