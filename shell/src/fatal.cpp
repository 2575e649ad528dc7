#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include "report.hpp"

namespace pelmor {

void fatal(std::string_view message) {
  report(message);
  std::fflush(nullptr);
  // No clean-up: threads may still use what it would tear down.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace pelmor
