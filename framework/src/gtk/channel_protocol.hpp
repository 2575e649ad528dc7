#pragma once

// What the program and its page extension agree on for the command channel. Header-only, so the
// extension (a separate shared library in the web process) and the backend share one copy.
//
// A call and its answer travel in the user message's name and the message has no parameters:
// the engine carries a name as plain text, while a GVariant body added 20-45 µs to every round
// trip on our machines, more than the rest of the channel's own work.
//   call:   CALL_PREFIX <command length> ':' <command> <URL length> ':' <document URL> <JSON args>
//   answer: '1' <JSON answer>  or  '0' <error text as a JSON string>
// A name cannot hold a NUL, and a page's string may hold lone surrogates that UTF-8 cannot: so the
// page sends its command name as a JSON string (as JSON.stringify writes it) and the program
// sends an error text as one, and both arrive whole.

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace framework::channel {

// The frozen object that the extension defines on the top document's window.
inline constexpr const char* PAGE_INTERNALS_NAME = "__FRAMEWORK_INTERNALS__";

inline constexpr std::string_view CALL_PREFIX = "framework.invoke:";

struct Call {
  std::string_view command;
  std::string_view document;  // the calling document's URL
  std::string_view args;      // JSON text
};

struct Answer {
  bool ok;
  std::string_view text;  // JSON answer, or the error text
};

namespace detail {

inline void put_counted(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

// Takes "<length>:<text>" off the front of `in`.
inline std::optional<std::string_view> take_counted(std::string_view& in) {
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(in.data(), in.data() + in.size(), length);
  if (error != std::errc{} || end == in.data() || end == in.data() + in.size() || *end != ':') {
    return std::nullopt;
  }
  in.remove_prefix(static_cast<std::size_t>(end - in.data()) + 1);
  if (length > in.size()) return std::nullopt;
  const auto text = in.substr(0, length);
  in.remove_prefix(length);
  return text;
}

}  // namespace detail

inline bool is_call(std::string_view name) {
  return name.starts_with(CALL_PREFIX);
}

inline std::string encode_call(std::string_view command, std::string_view document,
                               std::string_view args) {
  std::string name(CALL_PREFIX);
  name.reserve(name.size() + command.size() + document.size() + args.size() + 16);
  detail::put_counted(name, command);
  detail::put_counted(name, document);
  name += args;
  return name;
}

// Empty when `name` is not a well-formed call.
inline std::optional<Call> decode_call(std::string_view name) {
  if (!is_call(name)) return std::nullopt;
  name.remove_prefix(CALL_PREFIX.size());
  const auto command = detail::take_counted(name);
  if (!command) return std::nullopt;
  const auto document = detail::take_counted(name);
  if (!document) return std::nullopt;
  return Call{*command, *document, name};
}

inline std::string encode_answer(bool ok, std::string_view text) {
  std::string name(1, ok ? '1' : '0');
  name += text;
  return name;
}

// Empty when `name` is not a well-formed answer.
inline std::optional<Answer> decode_answer(std::string_view name) {
  if (name.empty() || (name.front() != '0' && name.front() != '1')) return std::nullopt;
  return Answer{name.front() == '1', name.substr(1)};
}

}  // namespace framework::channel
