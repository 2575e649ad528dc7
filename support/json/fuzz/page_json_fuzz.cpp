// Arbitrary bytes through the reader of a page's JSON: it must never crash, and where the text
// holds no escape of a surrogate it must read exactly what the JSON library reads, refusals and
// kinds of numbers included.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/json.hpp"

namespace {

// Whether the text holds "\u" and a code unit of the surrogate range, where the page's reader
// differs from the library on purpose.
bool escapes_a_surrogate(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
       at = text.find("\\u", at + 1)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) {
      const char c = text[at + 3];
      if ((c >= '8' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return true;
    }
  }
  return false;
}

// Equal values of equal kinds all the way down (the library's == takes 1 and 1u as equal).
bool same(const support::JsonValue& a, const support::JsonValue& b) {
  if (a.type() != b.type()) return false;
  if (!a.is_structured()) return a == b;
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (a.is_object() && x.key() != y.key()) return false;
    if (!same(*x, *y)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = support::parse_page_json(text);
  if (escapes_a_surrogate(text)) return 0;
  const auto expected = support::JsonValue::parse(text, nullptr, false);
  if (read.is_discarded() != expected.is_discarded() ||
      (!read.is_discarded() && !same(read, expected))) {
    std::fprintf(stderr, "read %s, the library reads %s\n",
                 read.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str(),
                 expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::abort();
  }
  return 0;
}
