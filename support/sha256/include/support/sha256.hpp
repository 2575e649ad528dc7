#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace support {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest (FIPS 180-4) of `bytes`.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

}  // namespace support
