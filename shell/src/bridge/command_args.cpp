/*
 * Builds the texts that reject a page's arguments and reads the three basic argument types. Each
 * reader checks the JSON value's kind first and leaves `out` untouched on failure; the failure
 * text comes from describe_found through invalid_type, and the caller wraps it with invalid_args
 * to name the key and the command.
 */
#include "bridge/command_args.hpp"

#include <charconv>
#include <string>

#include <support/json.hpp>

namespace pelmor {

namespace {

// Fixed notation prints no exponent and the shortest digits that round-trip, so 1.0 gives "1" and
// then "1.0", while 2.5 stays "2.5"; if the conversion fails the text starts empty and becomes
// ".0".
std::string float_text(double value) {
  char buffer[400];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, error == std::errc{} ? end : buffer);
  // A float is always shown as one, so "1.0" is not mistaken for the integer 1.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_found(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Unsigned and signed integers are printed from their own stored type, so a value above the
    // int64 range is not shown as negative.
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + support::json_quote(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  // Binary and discarded values both end up here.
  return "byte array";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_found(value) + ", expected " + std::string(expected);
}

std::optional<std::string> read_arg_value(const nlohmann::json& value, std::string& out,
                                          ArgType<std::string>) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_arg_value(const nlohmann::json& value, bool& out, ArgType<bool>) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

std::optional<std::string> read_arg_value(const nlohmann::json& value, std::uint64_t& out,
                                          ArgType<std::uint64_t>) {
  // A negative integer has the right type and the wrong value; a fraction has the wrong type.
  if (value.is_number_integer()) {
    // A negative number gives "invalid value: integer `-1`, expected u64", while 1.5 falls through
    // to "invalid type: floating point `1.5`, expected u64".
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
      return "invalid value: " + describe_found(value) + ", expected u64";
    }
    out = value.get<std::uint64_t>();
    return std::nullopt;
  }
  return invalid_type(value, "u64");
}

framework::Error invalid_args(std::string_view command, std::string_view key,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return framework::Error{std::move(text)};
}

const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
  // Arguments sent as an array or null thus make every key absent, so a required key reports that
  // it is missing instead of a type error.
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

}  // namespace pelmor
