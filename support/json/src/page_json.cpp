#include <array>
#include <cstdint>
#include <vector>

#include "json_text.hpp"
#include "support/json.hpp"

namespace support {

namespace {

// The bytes that stand for themselves in a string: printable ASCII but the quote and the
// backslash. Runs of them are copied whole, which is what makes a long string cheap to read.
constexpr auto PLAIN = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

bool is_high(unsigned unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}
bool is_low(unsigned unit) {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

// Reads one JSON text as the JSON library's parser reads it (a byte order mark at the start is
// skipped, the text ends at a NUL outside a string, a repeated key keeps its last value, numbers
// are the library's own), except that a lone
// surrogate escape reads as U+FFFD. Containers are tracked without recursion, so nesting has no
// limit but memory, as with the library's parser.
class PageJsonReader {
 public:
  explicit PageJsonReader(std::string_view text) : text_(text) {}

  bool read(JsonValue& root) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    std::vector<JsonValue*> open;  // the containers not closed yet, innermost last
    JsonValue* slot = &root;       // where the next value goes
    for (;;) {
      skip_space();
      if (pos_ >= text_.size()) return false;
      const char c = text_[pos_];
      if (c == '{' || c == '[') {
        ++pos_;
        *slot = c == '{' ? JsonValue::object() : JsonValue::array();
        skip_space();
        if (!take(c == '{' ? '}' : ']')) {
          open.push_back(slot);
          slot = first_or_next_slot(*slot);
          if (!slot) return false;
          continue;
        }
      } else if (!read_scalar(*slot)) {
        return false;
      }
      // A value is complete: close the containers that end here, or go on to the next element.
      for (;;) {
        skip_space();
        // The library takes a NUL outside a string for the end of the text.
        if (open.empty()) return pos_ == text_.size() || text_[pos_] == '\0';
        JsonValue& container = *open.back();
        if (take(',')) {
          slot = first_or_next_slot(container);
          if (!slot) return false;
          break;
        }
        if (!take(container.is_object() ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

 private:
  // Elements of a container never move while one of its own elements is still open: the
  // container grows only after that element has closed.
  JsonValue* first_or_next_slot(JsonValue& container) {
    if (container.is_array()) {
      container.push_back(nullptr);
      return &container.back();
    }
    skip_space();
    std::string key;
    if (pos_ >= text_.size() || text_[pos_] != '"' || !read_string(key)) return nullptr;
    skip_space();
    if (!take(':')) return nullptr;
    return &container[std::move(key)];
  }

  bool read_scalar(JsonValue& slot) {
    switch (text_[pos_]) {
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        slot = std::move(text);
        return true;
      }
      case 't':
        slot = true;
        return take_word("true");
      case 'f':
        slot = false;
        return take_word("false");
      case 'n':
        slot = nullptr;
        return take_word("null");
      default:
        return read_number(slot);
    }
  }

  bool read_string(std::string& out) {
    ++pos_;  // the opening quote
    std::size_t run = pos_;
    for (;;) {
      while (pos_ < text_.size() && PLAIN[static_cast<unsigned char>(text_[pos_])]) ++pos_;
      if (pos_ >= text_.size()) return false;
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte >= 0x80) {
        const auto sequence = json_text::utf8_sequence_at(text_, pos_);
        if (sequence.length == 0) return false;
        pos_ += sequence.length;
        continue;
      }
      out.append(text_.data() + run, pos_ - run);
      if (byte == '"') {
        ++pos_;
        return true;
      }
      if (byte != '\\') return false;  // a control character
      if (!read_escape(out)) return false;
      run = pos_;
    }
  }

  bool read_escape(std::string& out) {
    ++pos_;  // the backslash
    if (pos_ >= text_.size()) return false;
    const char letter = text_[pos_++];
    if (const auto plain = json_text::escaped(letter)) {
      out.push_back(*plain);
      return true;
    }
    if (letter != 'u') return false;
    unsigned unit = 0;
    if (!take_hex4(unit)) return false;
    if (is_high(unit) && text_.substr(pos_, 2) == "\\u") {
      const std::size_t next = pos_;
      pos_ += 2;
      unsigned low = 0;
      if (take_hex4(low) && is_low(low)) {
        json_text::append_utf8(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
        return true;
      }
      pos_ = next;  // no pair: the next escape is read on its own
    }
    json_text::append_utf8(out, is_high(unit) || is_low(unit) ? 0xfffd : unit);
    return true;
  }

  bool take_hex4(unsigned& unit) {
    if (text_.size() - pos_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = json_text::hex_value(text_[pos_++]);
      if (digit < 0) return false;
      unit = unit << 4 | static_cast<unsigned>(digit);
    }
    return true;
  }

  // The bytes a number can be made of are taken together and read by the library, so that which
  // numbers are valid and what they read as stay its own; short integers, the common kind, are
  // read here as it would read them.
  bool read_number(JsonValue& slot) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_number_byte(text_[pos_])) ++pos_;
    const auto token = text_.substr(start, pos_ - start);
    const bool negative = token.starts_with('-');
    const auto digits = token.substr(negative ? 1 : 0);
    if (!digits.empty() && digits.size() <= 18 && (digits.size() == 1 || digits[0] != '0') &&
        digits.find_first_not_of("0123456789") == std::string_view::npos) {
      std::uint64_t value = 0;
      for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (negative) {
        slot = -static_cast<std::int64_t>(value);
      } else {
        slot = value;
      }
      return true;
    }
    auto value = JsonValue::parse(token, nullptr, false);
    if (!value.is_number()) return false;
    slot = std::move(value);
    return true;
  }

  static bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  bool take_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

JsonValue parse_page_json(std::string_view text) {
  JsonValue value;
  if (!PageJsonReader(text).read(value)) return JsonValue(JsonValue::value_t::discarded);
  return value;
}

}  // namespace support
