/*
 * Restarts the program in place. It reads the process's argument list from /proc/self/cmdline,
 * splits it at NUL bytes and execs /proc/self/exe with it, so the same binary runs with the same
 * arguments.
 */
#include "core/restart_process.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <support/os_error.hpp>

namespace framework {

Result<void> restart_process() {
  // The kernel's copy of the arguments: the program keeps no copy of its own.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) return fail("cannot read the program's arguments");
  std::vector<std::string> args;
  // Each NUL ends one argument, and a last argument without one still counts: "a\0b\0" gives a and
  // b.
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) return fail("cannot read the program's arguments");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  // execv returns only when it failed, so reaching this line means the restart did not happen.
  return fail("cannot start the program again: " + support::os_error_text(errno));
}

}  // namespace framework
