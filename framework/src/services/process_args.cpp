#include "framework/services/process_args.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace framework {

// The kernel keeps the argument vector, each argument ending in a NUL byte, so nothing has to
// be handed down from main().
Result<std::vector<std::string>> process_args() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return fail(std::string("cannot read the process arguments: ") + std::strerror(errno));
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return fail("cannot read the process arguments");
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string::npos) {
      args.emplace_back(text.substr(start));
      break;
    }
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace framework
