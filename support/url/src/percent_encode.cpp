/*
 * Carries out the bulk percent-encoding and percent-decoding helpers and the public wrappers over
 * them. Encoding copies each run of bytes outside the set in one append and writes a %XX triple
 * for each byte inside it. Decoding turns each valid %XX into its byte and copies everything else
 * unchanged, including a stray '%'.
 */
#include "percent_encode.hpp"

#include <support/url.hpp>

namespace support::url_detail {

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (in_encode_set(c, set)) {
      out.append(text.data() + plain, i - plain);
      append_percent_byte(out, c);
      plain = i + 1;
    }
  }
  out.append(text.data() + plain, text.size() - plain);
}

void append_percent_decoded(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Both hex digits must exist and be valid; e.g. "%4" at the end or "%zz" stays as it is.
    if (c == '%' && i + 2 < text.size() && is_hex_digit(static_cast<unsigned char>(text[i + 1])) &&
        is_hex_digit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(text[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace support::url_detail

namespace support {

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  url_detail::append_percent_decoded(out, text);
  return out;
}

std::string percent_encode_all(std::string_view text) {
  std::string out;
  // At worst every byte becomes three, so one reservation covers the whole result.
  out.reserve(text.size() * 3);
  url_detail::append_encoded(out, text, url_detail::kAllButAlnumSet);
  return out;
}

}  // namespace support
