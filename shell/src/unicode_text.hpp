#pragma once

// UTF-8 texts measured and cut in characters (Unicode scalar values), not bytes.

#include <cstddef>
#include <optional>
#include <string_view>

namespace pelmor {

// One code point from the front of `text`, or none when the bytes are no UTF-8 (overlong
// forms and surrogates included); the code point's bytes are taken off the front.
std::optional<char32_t> next_code_point(std::string_view& text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// True when `text` holds nothing but white space (also when it is empty). A text that is no
// UTF-8 is not white space.
bool only_white_space(std::string_view text);

// The first `count` characters of `text`, or all of it when it is shorter. A text that is no
// UTF-8 is cut after `count` bytes at most, never inside a byte.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace pelmor
