#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// The running instance reads no more of a launch than this.
inline constexpr std::size_t MAX_LAUNCH_MESSAGE_BYTES = 1 << 20;

// What a later launch hands to the running instance.
struct LaunchMessage {
  std::vector<std::string> args;  // program path first
  std::string working_folder;
};

// {"args": [...], "cwd": "..."}. Bytes that are not UTF-8 become U+FFFD, as a URL parser
// would read them anyway.
std::string encode_launch_message(const LaunchMessage& message);
// None unless `text` is exactly such an object.
std::optional<LaunchMessage> decode_launch_message(std::string_view text);

}  // namespace framework
