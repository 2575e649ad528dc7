#pragma once

// The percent-encode sets of the WHATWG URL Standard and the helpers that apply them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace support::url_detail {

// Each set is a bit; a byte belongs to a set when its bit is on in kEncodeSets.
enum EncodeSet : std::uint8_t {
  kC0ControlSet = 1 << 0,
  kFragmentSet = 1 << 1,
  kQuerySet = 1 << 2,
  kSpecialQuerySet = 1 << 3,
  kPathSet = 1 << 4,
  kUserinfoSet = 1 << 5,
  kComponentSet = 1 << 6,
  kAllButAlnumSet = 1 << 7,
};

constexpr std::array<std::uint8_t, 256> make_encode_sets() {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  constexpr std::uint8_t kFromFragment =
      kFragmentSet | kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet | kComponentSet;
  for (int c = 0; c < 256; ++c) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) t[c] |= kAllButAlnumSet;
    if (c < 0x20 || c > 0x7E) t[c] |= kC0ControlSet | kFromFragment;
  }
  add(" \"<>`", kFragmentSet | kUserinfoSet | kComponentSet | kPathSet);
  add(" \"#<>", kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet | kComponentSet);
  add("'", kSpecialQuerySet);
  add("?^`{}", kPathSet | kUserinfoSet | kComponentSet);
  add("/:;=@[\\]^|", kUserinfoSet | kComponentSet);
  add("$%&+,", kComponentSet);
  return t;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeSets = make_encode_sets();

inline bool in_encode_set(unsigned char c, EncodeSet set) {
  return (kEncodeSets[c] & set) != 0;
}

inline void append_percent_byte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(encoded, 3);
}

inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (in_encode_set(c, set)) {
    append_percent_byte(out, c);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Appends text with every byte of the set percent-encoded; runs of plain bytes go in one append.
void append_encoded(std::string& out, std::string_view text, EncodeSet set);

inline bool is_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

inline int hex_value(unsigned char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Replaces each "%" followed by two hex digits with the byte they name; anything else stays.
void append_percent_decoded(std::string& out, std::string_view text);

}  // namespace support::url_detail
