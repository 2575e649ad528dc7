#pragma once

#include <string>
#include <vector>

#include "framework/error.hpp"

namespace framework {

// The arguments the process was started with, the program path first.
Result<std::vector<std::string>> process_args();

}  // namespace framework
