/*
 * Decodes UTF-8 one code point at a time, taking bytes off a view only when a whole valid
 * character is there; the white-space test and the cut by characters both walk texts through it.
 */
#include "unicode_text.hpp"

namespace pelmor {

std::optional<char32_t> next_code_point(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead's top bits give the length: 0xE2 >> 4 is 0xE, so 3; a continuation byte or 0xF8 and
  // up gives 0.
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xe  ? 3
                       : (lead >> 3) == 0x1e ? 4
                                             : 0;
  if (length == 0 || text.size() < length) return std::nullopt;
  char32_t code = length == 1 ? lead : lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xc0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte & 0x3f);
  }
  // C0 80 decodes to 0, below 0x80, so overlong forms fail here.
  constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
    return std::nullopt;
  text.remove_prefix(length);
  return code;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

bool only_white_space(std::string_view text) {
  while (!text.empty()) {
    auto code = next_code_point(text);
    if (!code || !is_white_space(*code)) return false;
  }
  return true;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::string_view rest = text;
  for (std::size_t taken = 0; taken < count && !rest.empty(); ++taken) {
    // A byte that starts no valid character counts as one character.
    if (!next_code_point(rest)) rest.remove_prefix(1);
  }
  return text.substr(0, text.size() - rest.size());
}

}  // namespace pelmor
