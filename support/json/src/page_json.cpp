#include <optional>

#include "support/json.hpp"

namespace support {

namespace {

std::optional<unsigned> hex4(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text.substr(0, 4)) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

bool is_high(unsigned unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}
bool is_low(unsigned unit) {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

// The text with every escape of a lone surrogate replaced by the escape of U+FFFD. Backslashes
// stand only in strings in valid JSON, so escapes are found without following the strings.
std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto slash = text.find('\\', at);
    if (slash == std::string_view::npos || slash + 1 >= text.size()) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, slash - at));
    at = slash;
    const auto unit = text[at + 1] == 'u' ? hex4(text.substr(at + 2)) : std::nullopt;
    if (!unit || (!is_high(*unit) && !is_low(*unit))) {
      out.append(text.substr(at, 2));  // another escape, kept as it is
      at += 2;
      continue;
    }
    const std::string_view next = text.substr(at + 6);
    const auto low = next.starts_with("\\u") ? hex4(next.substr(2)) : std::nullopt;
    if (is_high(*unit) && low && is_low(*low)) {
      out.append(text.substr(at, 12));
      at += 12;
    } else {
      out.append("\\ufffd");
      at += 6;
    }
  }
  return out;
}

}  // namespace

JsonValue parse_page_json(std::string_view text) {
  auto value = JsonValue::parse(text, nullptr, false);
  if (!value.is_discarded() || text.find("\\u") == std::string_view::npos) return value;
  return JsonValue::parse(replace_lone_surrogates(text), nullptr, false);
}

}  // namespace support
