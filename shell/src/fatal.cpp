#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace pelmor {

void fatal(std::string_view message) {
  std::fprintf(stderr, "pelmor: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(nullptr);
  // No clean-up: threads may still use what it would tear down.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace pelmor
