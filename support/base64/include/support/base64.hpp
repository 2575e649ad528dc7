#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Base64 of `bytes` with the standard alphabet of RFC 4648 (section 4), padded with "=" to a
// multiple of four characters and with no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// The bytes of `text` in that same form: the standard alphabet, padded to a multiple of four
// characters, nothing else (no line breaks, no white space), and no set bits after the last whole
// byte, so that each byte string has one encoding. Otherwise a text for the person who sent it,
// naming the first fault:
//   "Invalid symbol <byte value>, offset <offset>." for a byte outside the alphabet or a misplaced
//     "=";
//   "Invalid input length: <length>" when no Base64 text has that many symbols;
//   "Invalid padding" for missing or too few "=";
//   "Invalid last symbol <byte value>, offset <offset>." when the last symbol carries bits that
//     belong to no byte.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace support
