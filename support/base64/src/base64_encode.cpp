#include "support/base64.hpp"

namespace support {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Written through a pointer into the sized string: push_back's capacity check and terminator
  // store per character made large inputs (file pieces of a megabyte) several times slower.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* next = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                (std::uint32_t{bytes[i + 1]} << 8) | std::uint32_t{bytes[i + 2]};
    next[0] = alphabet[(group >> 18) & 0x3f];
    next[1] = alphabet[(group >> 12) & 0x3f];
    next[2] = alphabet[(group >> 6) & 0x3f];
    next[3] = alphabet[group & 0x3f];
    next += 4;
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  std::uint32_t group = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
  next[0] = alphabet[(group >> 18) & 0x3f];
  next[1] = alphabet[(group >> 12) & 0x3f];
  next[2] = rest == 2 ? alphabet[(group >> 6) & 0x3f] : '=';
  next[3] = '=';
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace support
