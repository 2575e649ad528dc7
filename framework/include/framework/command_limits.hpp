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

// The longest command name, in bytes of the JSON string the page sends it as. No command's name is
// longer than a few dozen bytes; a longer one is refused before it is read, and never repeated in
// the answer.
inline constexpr std::size_t MAX_COMMAND_NAME_BYTES = 1024;

inline bool command_name_too_long(std::size_t bytes) {
  return bytes > MAX_COMMAND_NAME_BYTES;
}

inline std::string command_name_too_long_text() {
  return "the command name is too long: more than " + std::to_string(MAX_COMMAND_NAME_BYTES) +
         " bytes of JSON";
}

// The largest whole call as it travels: the arguments, the name, and room for the calling
// document's address and the framing around them. Judged before the call is taken apart.
inline constexpr std::size_t MAX_COMMAND_CALL_BYTES =
    MAX_COMMAND_ARGS_BYTES + MAX_COMMAND_NAME_BYTES + 64 * 1024;

inline bool command_call_too_large(std::size_t bytes) {
  return bytes > MAX_COMMAND_CALL_BYTES;
}

inline std::string command_call_too_large_text() {
  return "the command call is too large: more than " + std::to_string(MAX_COMMAND_CALL_BYTES) +
         " bytes";
}

}  // namespace framework
