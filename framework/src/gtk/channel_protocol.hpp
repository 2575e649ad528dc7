#pragma once

// What the program and its page extension agree on for the command channel. Header-only, so the
// extension (a separate shared library in the web process) and the backend share one copy.
//
// A call and its answer travel in the user message's name and the message has no parameters:
// the engine carries a name as plain text, while a GVariant body added 20-45 µs to every round
// trip on our machines, more than the rest of the channel's own work.
//   call:    CALL_PREFIX <command length> ':' <command> <URL length> ':' <document URL> <JSON args>
//   answer:  ['+' <receipt number> ':'] ('1' <JSON answer> | '0' <error text as a JSON string>)
//   receipt: RECEIPT_PREFIX <receipt number>
// A bulk answer carries a number, and the page extension sends that number back in a receipt once
// the page has taken the answer: the program holds further bulk answers while those on their way
// fill its window (channel_flow.hpp).
// A name cannot hold a NUL, and a page's string may hold lone surrogates that UTF-8 cannot: so the
// page sends its command name as a JSON string (as JSON.stringify writes it) and the program
// sends an error text as one, and both arrive whole.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace framework::channel {

// The frozen object that the extension defines on the top document's window.
inline constexpr const char* PAGE_INTERNALS_NAME = "__FRAMEWORK_INTERNALS__";

inline constexpr std::string_view CALL_PREFIX = "framework.invoke:";
inline constexpr std::string_view RECEIPT_PREFIX = "framework.receipt:";

// The refusal of a call from a document that no longer shows.
inline constexpr const char* NOT_CURRENT_PAGE_TEXT =
    "the calling document is not the window's current page";

struct Call {
  std::string_view command;
  std::string_view document;  // the calling document's URL
  std::string_view args;      // JSON text
};

struct Answer {
  bool ok;
  std::string_view text;                 // JSON answer, or the error text
  std::optional<std::uint64_t> receipt;  // what the page confirms the answer with, if asked
};

namespace detail {

inline void put_counted(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

// Takes "<number>:" off the front of `in`.
inline std::optional<std::uint64_t> take_number(std::string_view& in) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(in.data(), in.data() + in.size(), number);
  if (error != std::errc{} || end == in.data() || end == in.data() + in.size() || *end != ':') {
    return std::nullopt;
  }
  in.remove_prefix(static_cast<std::size_t>(end - in.data()) + 1);
  return number;
}

// Takes "<length>:<text>" off the front of `in`.
inline std::optional<std::string_view> take_counted(std::string_view& in) {
  const auto length = take_number(in);
  if (!length || *length > in.size()) return std::nullopt;
  const auto text = in.substr(0, *length);
  in.remove_prefix(*length);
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

// The answer's text becomes the message's name in place: a large answer is not copied again.
inline std::string encode_answer(bool ok, std::string text,
                                 std::optional<std::uint64_t> receipt = std::nullopt) {
  std::string head = receipt ? '+' + std::to_string(*receipt) + ':' : std::string();
  head += ok ? '1' : '0';
  text.insert(0, head);
  return text;
}

// Empty when `name` is not a well-formed answer.
inline std::optional<Answer> decode_answer(std::string_view name) {
  std::optional<std::uint64_t> receipt;
  if (name.starts_with('+')) {
    name.remove_prefix(1);
    receipt = detail::take_number(name);
    if (!receipt) return std::nullopt;
  }
  if (name.empty() || (name.front() != '0' && name.front() != '1')) return std::nullopt;
  return Answer{name.front() == '1', name.substr(1), receipt};
}

inline std::string encode_receipt(std::uint64_t number) {
  return std::string(RECEIPT_PREFIX) + std::to_string(number);
}

inline bool is_receipt(std::string_view name) {
  return name.starts_with(RECEIPT_PREFIX);
}

// Empty when `name` is not a well-formed receipt.
inline std::optional<std::uint64_t> decode_receipt(std::string_view name) {
  if (!is_receipt(name)) return std::nullopt;
  name.remove_prefix(RECEIPT_PREFIX.size());
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (error != std::errc{} || name.empty() || end != name.data() + name.size()) return std::nullopt;
  return number;
}

}  // namespace framework::channel
