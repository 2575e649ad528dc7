#pragma once

// Reading a command's arguments from the page's argument object. Each argument is read by its
// key; the first one that is missing or has the wrong type rejects the call with a text that
// names the key and the command, so the web app's developer sees what it sent wrong.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/commands.hpp"
#include "framework/error.hpp"

namespace pelmor {

// Tag for the reader of one argument type; a module adds a reader for a record type of its own
// as an overload of `read_arg_value` in the record's namespace.
template <class T>
struct ArgType {};

// Each reader fills `out` and answers none, or answers the JSON reader's message naming what it
// found and what it expected ("invalid type: null, expected a string").
std::optional<std::string> read_arg_value(const nlohmann::json& value, std::string& out,
                                          ArgType<std::string>);
std::optional<std::string> read_arg_value(const nlohmann::json& value, bool& out, ArgType<bool>);
std::optional<std::string> read_arg_value(const nlohmann::json& value, std::uint64_t& out,
                                          ArgType<std::uint64_t>);

// The found value as the messages name it: "null", "integer `-1`", "string \"x\"", ...
std::string describe_found(const nlohmann::json& value);
// "invalid type: <found>, expected <expected>"
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

template <class T>
std::optional<std::string> read_arg_value(const nlohmann::json& value, std::vector<T>& out,
                                          ArgType<std::vector<T>>) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  out.clear();
  out.reserve(value.size());
  for (const auto& element : value) {
    T item{};
    if (auto failure = read_arg_value(element, item, ArgType<T>{})) return failure;
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

template <class T>
std::optional<std::string> read_arg_value(const nlohmann::json& value, std::optional<T>& out,
                                          ArgType<std::optional<T>>) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T inner{};
  if (auto failure = read_arg_value(value, inner, ArgType<T>{})) return failure;
  out = std::move(inner);
  return std::nullopt;
}

// "invalid args `<key>` for command `<command>`: <reason>"
framework::Error invalid_args(std::string_view command, std::string_view key,
                              std::string_view reason);
// The argument under `key`, or null when the key is absent (or the arguments are no object).
const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key);

template <class T>
inline constexpr bool is_optional_arg = false;
template <class T>
inline constexpr bool is_optional_arg<std::optional<T>> = true;

// Reads the argument `key` of `call` as a T. Keys the command does not read are ignored. An
// optional argument (std::optional<T>) that is absent or null reads as none; a required one that
// is absent fails with "command <command> missing required key <key>".
template <class T>
framework::Result<T> read_command_arg(const framework::CommandCall& call, std::string_view key) {
  const nlohmann::json* value = find_arg(call.args, key);
  T out{};
  if (value == nullptr) {
    if constexpr (is_optional_arg<T>) {
      return out;
    } else {
      return std::unexpected(invalid_args(
          call.name, key, "command " + call.name + " missing required key " + std::string(key)));
    }
  }
  if (auto failure = read_arg_value(*value, out, ArgType<T>{})) {
    return std::unexpected(invalid_args(call.name, key, *failure));
  }
  return out;
}

// A key for each argument type, so that the keys of `read_command_args` match its types one for
// one.
template <class T>
struct ArgKey {
  using type = std::string_view;
};

// Reads the argument under each key as the type in the same place, in order; the first failure
// is the answer, so the page hears of the first argument it got wrong.
template <class... Ts>
framework::Result<std::tuple<Ts...>> read_command_args(const framework::CommandCall& call,
                                                       typename ArgKey<Ts>::type... keys) {
  std::tuple<Ts...> values;
  std::optional<framework::Error> failure;
  auto read_into = [&]<class T>(T& out, std::string_view key) {
    auto value = read_command_arg<T>(call, key);
    if (!value) {
      failure = std::move(value.error());
      return false;
    }
    out = std::move(*value);
    return true;
  };
  std::apply([&](Ts&... out) { (void)(read_into(out, keys) && ...); }, values);
  if (failure) return std::unexpected(std::move(*failure));
  return values;
}

}  // namespace pelmor
