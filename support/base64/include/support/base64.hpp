#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace support {

// Base64 of `bytes` with the standard alphabet of RFC 4648 (section 4), padded with "=" to a
// multiple of four characters and with no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

}  // namespace support
