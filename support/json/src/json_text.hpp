#pragma once

// The pieces of JSON strings that the library's readers share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support::json_text {

// Appends the Unicode scalar value `cp` in UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

// The sequence at `pos` (inside `text`) when it is well formed by RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF.
struct Sequence {
  std::size_t length = 0;  // 0 when it is not well formed
  std::size_t bad_at = 0;  // where it goes wrong: the offending byte, or text.size() at the end
};
Sequence utf8_sequence_at(std::string_view text, std::size_t pos);

// What a backslash and `letter` stand for, for the letters of the one-character escapes
// (" \ / b f n r t); none for any other letter, u included.
std::optional<char> escaped(char letter);

// The value of a hexadecimal digit, or -1.
int hex_value(char c);

}  // namespace support::json_text
