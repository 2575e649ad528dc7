/*
 * Sums the resident memory of this process and all its descendants from Linux /proc. It scans the
 * numeric /proc entries once to map each parent to its children, then walks that map depth-first
 * from getpid(), adding each process's VmRSS.
 */
#include "resident_size.hpp"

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

// The parent of a process from /proc/<pid>/stat; the command name in brackets may hold spaces.
int parent_of(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // For "12 (a b) S 1 …", rfind finds the last ')', close + 2 starts at "S", and the state is 'S'
  // with parent 1.
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  int parent = -1;
  rest >> state >> parent;
  return parent;
}

std::uint64_t resident_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // "VmRSS:   1234 kB" gives 1234, since stoull skips the spaces and stops at " kB". Without
    // that line the process counts 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

}  // namespace

std::uint64_t resident_kib_with_children() {
  std::map<int, std::vector<int>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Non-process entries such as "self" are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    children[parent_of(entry.path() / "stat")].push_back(std::stoi(name));
  }
  std::uint64_t total = 0;
  std::vector<int> pending{static_cast<int>(getpid())};
  std::set<int> seen;
  while (!pending.empty()) {
    int pid = pending.back();
    pending.pop_back();
    // A pid already counted is not added twice.
    if (!seen.insert(pid).second) continue;
    total += resident_kib(pid);
    for (int child : children[pid]) pending.push_back(child);
  }
  return total;
}

}  // namespace bench
