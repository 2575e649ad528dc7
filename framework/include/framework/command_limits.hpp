#pragma once

// How much a page may send with one command call. Kept free of other headers, so that the page
// extension, which runs in the engine's web process, refuses with the same limit and text as the
// program.

#include <cstddef>
#include <string>

namespace framework {

// The largest argument text of one call, in bytes of its JSON text: room for a few mebibytes of
// data (a 4 MiB Base64 piece of a file) with the keys around it. Anything larger is refused before
// it is parsed, so that no page can hold the main thread with an argument that takes seconds to
// read.
inline constexpr std::size_t MAX_COMMAND_ARGS_BYTES = 4 * 1024 * 1024 + 64 * 1024;

inline bool command_args_too_large(std::size_t bytes) {
  return bytes > MAX_COMMAND_ARGS_BYTES;
}

inline std::string command_args_too_large_text() {
  return "the arguments are too large: more than " + std::to_string(MAX_COMMAND_ARGS_BYTES) +
         " bytes of JSON";
}

}  // namespace framework
