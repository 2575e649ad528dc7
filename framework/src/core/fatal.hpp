#pragma once

#include <string>
#include <string_view>
#include <typeindex>

namespace framework {

// Writes `message` to standard error and ends the process with a failure code, running no
// clean-up: other threads may still be using what clean-up would tear down.
[[noreturn]] void fatal(std::string_view message);

// The type's name as written in the source ("ns::Type"), or the compiler's name when it cannot
// be demangled.
std::string type_name(std::type_index type);

}  // namespace framework
