#pragma once

#include <cstdint>
#include <optional>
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
// characters, nothing else (no line breaks, no white space). None when the text is not exactly
// that, including unused bits that are not zero, so that each byte string has one encoding.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace support
