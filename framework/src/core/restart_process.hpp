#pragma once

#include "framework/error.hpp"

namespace framework {

// Replaces the process with a new run of the same program and the same arguments; answers only
// when that failed.
Result<void> restart_process();

}  // namespace framework
