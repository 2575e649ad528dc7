/*
 * Parses the IPv4 and IPv6 forms a URL host may take and appends their serialised text.
 * ends_in_a_number tells the host parser whether a domain must be read as IPv4. parse_ipv4 then
 * reads up to four dotted numbers in decimal, octal or hex. parse_ipv6 reads hex pieces, one
 * optional "::" and a trailing IPv4 part, and writes the bracketed form with the longest zero run
 * compressed.
 */
#include "ip_address.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "percent_encode.hpp"

namespace support::url_detail {
namespace {

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// The IPv4 number parser; a value above 2^32 saturates, which every caller treats as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // A "0x" prefix selects hex and any other leading "0" selects octal. So "010" is 8, "09" fails,
  // and "0x" alone is 0 because no digits remain.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16) {
      if (!is_hex_digit(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_digit(c) || c - '0' >= radix) return std::nullopt;
      digit = c - '0';
    }
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
    // Capping at 2^32 keeps the next multiplication far from wrapping 64 bits, and 2^32 still
    // fails every range test in parse_ipv4.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

void append_decimal(std::string& out, std::uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.find('.') == std::string_view::npos && input.empty()) return false;
  }
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  // All digits is enough even when parsing would fail. So "09" ends in a number, and the host goes
  // to parse_ipv4 and is refused there rather than kept as a domain.
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(static_cast<unsigned char>(c));
  return all_digits || parse_ipv4_number(last).has_value();
}

const char* parse_ipv4(std::string_view input, std::string& out) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    std::size_t dot = input.find('.');
    std::string_view part = input.substr(0, dot);
    if (count == 4) return "IPv4 address with too many parts";
    auto number = parse_ipv4_number(part);
    if (!number) return "IPv4 address with a part that is not a number";
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    input.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return "IPv4 address part out of range";
  }
  // The last number fills the bytes the others leave, so with count 2 it must be below 2^24. For
  // "0x7f.1", 127 goes to the top byte and 1 stays in the low bits, giving 127.0.0.1.
  if (numbers[count - 1] >= (1ull << (8 * (5 - count)))) return "IPv4 address out of range";
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_decimal(out, static_cast<std::uint32_t>((address >> shift) & 0xFF));
    if (shift != 0) out.push_back('.');
  }
  return nullptr;
}

const char* parse_ipv6(std::string_view input, std::string& out) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return "IPv6 address starts with a single colon";
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return "IPv6 address with too many pieces";
    if (at(p) == ':') {
      if (compress != -1) return "IPv6 address compressed twice";
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_hex_digit(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    // A "." after hex digits means those digits begin an embedded IPv4 part. The pointer steps
    // back over them, and piece must be at most 6 so the part's two pieces fit.
    if (at(p) == '.') {
      if (length == 0) return "IPv6 address with an empty IPv4 part";
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return "IPv6 address with a misplaced IPv4 part";
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return "IPv6 address with an invalid IPv4 part";
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) {
          return "IPv6 address with an invalid IPv4 part";
        }
        while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return "IPv6 address with an invalid IPv4 part";
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return "IPv6 address with an IPv4 part out of range";
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return "IPv6 address with too few IPv4 parts";
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return "IPv6 address ends with a colon";
    } else if (at(p) != -1) {
      return "IPv6 address with an invalid code point";
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces written after compress to the end of the address, leaving zeros in the gap.
    // For "::1", compress is 1 and piece is 2, so address[1] swaps with address[7] and only the
    // last piece is set.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return "IPv6 address too short";
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // best_length starts at 1 and the test is strict, so only runs of two or more count, and the
    // first of several equal runs wins.
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('[');
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // At the start "::" is written whole; elsewhere the previous piece already wrote one colon.
      // A run that reaches the last piece ends the loop, so "1::" comes out as "1::".
      out.append(i == 0 ? "::" : ":");
      i += best_length - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (address[i] >> shift) & 15;
      // Leading zero nibbles are skipped, but the last nibble is always written, so a zero piece
      // prints "0".
      if (digit == 0 && leading && shift != 0) continue;
      leading = false;
      out.push_back(kHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return nullptr;
}

}  // namespace support::url_detail
