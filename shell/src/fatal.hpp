#pragma once

#include <string_view>

namespace pelmor {

// Writes `message` to standard error and ends the process with a failure code. For start-up
// failures the shell cannot go on from; nothing is shown in a window.
[[noreturn]] void fatal(std::string_view message);

}  // namespace pelmor
