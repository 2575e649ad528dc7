#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// `bytes` as one raw Brotli stream (RFC 7932) at the highest quality and the largest window
// the standard allows, so any conforming decoder reads it.
std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(std::string_view bytes);

}  // namespace tools
