/*
 * Decodes strict Base64 in three stages. One pass checks each byte against a table of symbol
 * values and finds where padding begins. Then the length and the padding are checked. Finally it
 * decodes each whole group of four symbols into three bytes, and a last partial group must leave
 * its spare bits zero.
 */
#include <array>

#include "support/base64.hpp"

namespace support {

namespace {

// Symbol values run from 0 to 63, so 0xff cannot be mistaken for one.
constexpr std::uint8_t NOT_IN_ALPHABET = 0xff;

// Built at compile time: each alphabet character maps to its position, so 'A' gives 0 and '/'
// gives 63, and every other byte gives the marker.
constexpr std::array<std::uint8_t, 256> decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(NOT_IN_ALPHABET);
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

constexpr auto VALUES = decode_table();

// The byte is written as a decimal number, so '!' appears as 33.
std::string invalid_symbol(const char* what, unsigned char byte, std::size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) +
         ".";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  // Checked in the order of the error texts: every byte, the length, the padding, the last symbol.
  std::size_t symbols = text.size();  // before the first "="
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '=') {
      // Padding only fills the third and fourth place of the last group.
      if (i % 4 < 2) return std::unexpected(invalid_symbol("Invalid symbol", byte, i));
      // Only the first "=" fixes where the symbols end.
      if (symbols == text.size()) symbols = i;
      continue;
    }
    // A symbol after padding is reported as the first "=": "Zg==Zg==" gives offset 2.
    if (symbols != text.size())
      return std::unexpected(invalid_symbol("Invalid symbol", '=', symbols));
    if (VALUES[byte] == NOT_IN_ALPHABET)
      return std::unexpected(invalid_symbol("Invalid symbol", byte, i));
  }
  // A single symbol left over holds only six bits, so it cannot make a byte: "Zm9vY" has 5
  // symbols, and 5 % 4 is 1.
  const std::size_t rest = symbols % 4;
  if (rest == 1) return std::unexpected("Invalid input length: " + std::to_string(symbols));
  // Counting the padding, the length must be a multiple of four, so "Zg" and "Zg=" fail here.
  if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  std::vector<std::uint8_t> out;
  // For "Zm9vYmE=" there are 7 symbols, which give 1 × 3 + 2 = 5 bytes.
  out.resize(symbols / 4 * 3 + (rest == 0 ? 0 : rest - 1));
  auto value = [&](std::size_t i) {
    return std::uint32_t{VALUES[static_cast<unsigned char>(text[i])]};
  };
  std::uint8_t* next = out.data();
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t group =
        (value(i) << 18) | (value(i + 1) << 12) | (value(i + 2) << 6) | value(i + 3);
    next[0] = static_cast<std::uint8_t>(group >> 16);
    next[1] = static_cast<std::uint8_t>(group >> 8);
    next[2] = static_cast<std::uint8_t>(group);
    next += 3;
  }
  if (rest == 0) return out;
  std::uint32_t group = (value(i) << 18) | (value(i + 1) << 12);
  if (rest == 3) group |= value(i + 2) << 6;
  // Two symbols carry one byte and four spare bits, three carry two bytes and two spare bits.
  const std::uint32_t spare = rest == 2 ? 0xffff : 0xff;
  // In "Zh==", 'h' is 33, which sets bit 12 of the group, and bit 12 falls inside the mask 0xffff,
  // so the input is refused. With 'g', which is 32, only bit 17 is set, and the input decodes to
  // "f".
  if ((group & spare) != 0) {
    const std::size_t last = symbols - 1;
    return std::unexpected(
        invalid_symbol("Invalid last symbol", static_cast<unsigned char>(text[last]), last));
  }
  next[0] = static_cast<std::uint8_t>(group >> 16);
  if (rest == 3) next[1] = static_cast<std::uint8_t>(group >> 8);
  return out;
}

}  // namespace support
