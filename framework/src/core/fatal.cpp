/*
 * Prints a message and ends the process at once, and turns a type_index into a readable name,
 * falling back to the raw name when demangling fails.
 */
#include "core/fatal.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace framework {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

std::string type_name(std::type_index type) {
  int status = 0;
  // The demangler allocates its result with malloc, so free releases it on every path.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  if (status == 0 && demangled) return demangled.get();
  return type.name();
}

}  // namespace framework
