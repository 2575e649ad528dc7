#include <array>

#include "support/base64.hpp"

namespace support {

namespace {

constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(invalid);
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = i;
  return values;
}

constexpr auto values = make_values();

}  // namespace

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 - padding);
  const std::size_t body = text.size() - padding;
  std::uint32_t group = 0;
  std::size_t i = 0;
  for (; i < body; ++i) {
    const std::uint8_t value = values[static_cast<unsigned char>(text[i])];
    if (value == invalid) return std::nullopt;
    group = (group << 6) | value;
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
    }
  }
  // The last group holds 2 or 3 characters before its padding; the bits past the last whole byte
  // must be zero.
  if (padding == 2) {
    if (group & 0xf) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 4));
  } else if (padding == 1) {
    if (group & 0x3) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 10));
    out.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  return out;
}

}  // namespace support
