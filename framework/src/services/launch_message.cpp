/*
 * Turns a later launch's arguments and working folder into one JSON text and back; decoding
 * accepts only the exact two-key shape that encoding produces.
 */
#include "services/launch_message.hpp"

#include <nlohmann/json.hpp>

namespace framework {

std::string encode_launch_message(const LaunchMessage& message) {
  const nlohmann::json value = {{"args", message.args}, {"cwd", message.working_folder}};
  // Compact output; non-ASCII is kept as UTF-8 rather than escaped, and invalid UTF-8 is replaced
  // instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<LaunchMessage> decode_launch_message(std::string_view text) {
  // Parsing without exceptions turns bad text into a discarded value, which then fails is_object.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object() || value.size() != 2 || !value.contains("args") || !value.contains("cwd"))
    return std::nullopt;
  const auto& args = value["args"];
  const auto& cwd = value["cwd"];
  if (!args.is_array() || !cwd.is_string()) return std::nullopt;
  LaunchMessage message;
  for (const auto& arg : args) {
    if (!arg.is_string()) return std::nullopt;
    message.args.push_back(arg.get<std::string>());
  }
  message.working_folder = cwd.get<std::string>();
  return message;
}

}  // namespace framework
