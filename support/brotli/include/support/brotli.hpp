#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace support {

// Decodes one raw Brotli stream (RFC 7932: no container, no header of its own) into a new
// buffer. A damaged or truncated stream, or bytes after the stream's end, give an error text.
std::expected<std::string, std::string> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace support
