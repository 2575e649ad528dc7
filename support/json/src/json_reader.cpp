/*
 * Implements JsonReader, a forward-only cursor that checks JSON as it reads it. Each reading step
 * starts with peek, which skips white space, and every failure goes through fail_at, which turns a
 * byte offset into a line and column. read_string and read_u64 decode values. skip_value checks
 * and discards any value through skip_container, skip_number and skip_literal, counting nesting
 * with enter and leave. Escapes, hex digits and UTF-8 sequences are checked through the json_text
 * helpers.
 */
#include <string>

#include "json_text.hpp"
#include "support/json_record.hpp"

namespace support {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// What a value starting with `c` is, for messages about values of the wrong kind.
const char* kind_of(char c) {
  switch (c) {
    case '"':
      return "string";
    case '{':
      return "object";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "boolean";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

// Without this check kind_of would call any stray byte a number.
bool begins_value(char c) {
  return c == '"' || c == '{' || c == '[' || c == 't' || c == 'f' || c == 'n' || c == '-' ||
         is_digit(c);
}

}  // namespace

std::string JsonReadError::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

void JsonReader::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

std::optional<char> JsonReader::peek() {
  skip_space();
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

bool JsonReader::take(char c) {
  if (peek() != c) return false;
  ++pos_;
  return true;
}

bool JsonReader::take_null() {
  // substr stops at the end of the text, so a truncated "nul" compares unequal instead of reading
  // past it.
  if (peek() != 'n' || text_.substr(pos_, 4) != "null") return false;
  pos_ += 4;
  return true;
}

std::unexpected<JsonReadError> JsonReader::fail_at(std::size_t pos, std::string message) const {
  // Positions are worked out only on failure, so reading keeps no line bookkeeping.
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < pos && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::unexpected(JsonReadError{std::move(message), line, column});
}

std::unexpected<JsonReadError> JsonReader::wrong_kind(std::string_view expected) {
  auto c = peek();
  if (!c) return fail("unexpected end of input, expected " + std::string(expected));
  if (!begins_value(*c))
    return fail("expected " + std::string(expected) + ", found a byte that begins no JSON value");
  const std::size_t start = pos_;
  // The whole value is skipped first, so malformed text fails with its own message, and the error
  // points at where the value starts.
  if (auto step = skip_value(); !step) return std::unexpected(step.error());
  return fail_at(
      start, std::string("invalid type: ") + kind_of(*c) + ", expected " + std::string(expected));
}

JsonStep JsonReader::enter() {
  if (++depth_ > max_depth)
    return fail("nesting deeper than " + std::to_string(max_depth) + " levels");
  return {};
}

JsonStep JsonReader::read_string(std::string& out) {
  if (peek() != '"') return wrong_kind("a string");
  ++pos_;
  out.clear();
  // Bytes that stand for themselves are copied in runs; only escapes are decoded one by one.
  std::size_t run = pos_;
  while (true) {
    if (pos_ >= text_.size()) return fail("unexpected end of input in a string");
    const char c = text_[pos_];
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII only extends the current run, with no copying.
    if (byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\') {
      ++pos_;
      continue;
    }
    // A multi-byte sequence is checked and then left in the run, so it is copied as written.
    if (byte >= 0x80) {
      if (auto step = skip_utf8(); !step) return step;
      continue;
    }
    // Before a quote, a control byte or a backslash, the bytes pending since `run` are flushed.
    out.append(text_, run, pos_ - run);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c != '\\') return fail("control character in a string");
    if (auto step = read_escape(out); !step) return step;
    // The run starts again after the decoded escape.
    run = pos_;
  }
}

JsonStep JsonReader::read_escape(std::string& out) {
  ++pos_;  // the backslash
  if (pos_ >= text_.size()) return fail("unexpected end of input in a string");
  const char c = text_[pos_++];
  if (const auto plain = json_text::escaped(c)) {
    out.push_back(*plain);
    return {};
  }
  if (c != 'u') return fail_at(pos_ - 1, "invalid escape in a string");

  auto read_hex4 = [this](std::uint32_t& unit) -> JsonStep {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= text_.size()) return fail("unexpected end of input in a string");
      const int digit = json_text::hex_value(text_[pos_]);
      if (digit < 0) return fail("invalid \\u escape in a string");
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    return {};
  };
  // pos_ is past the 'u' here, so start is the backslash.
  const std::size_t start = pos_ - 2;
  std::uint32_t unit = 0;
  if (auto step = read_hex4(unit); !step) return step;
  // A low surrogate may only follow a high one.
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_at(start, "lone surrogate in a \\u escape");
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (text_.substr(pos_, 2) != "\\u") return fail_at(start, "lone surrogate in a \\u escape");
    pos_ += 2;
    std::uint32_t low = 0;
    if (auto step = read_hex4(low); !step) return step;
    if (low < 0xDC00 || low > 0xDFFF) return fail_at(start, "lone surrogate in a \\u escape");
    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  json_text::append_utf8(out, unit);
  return {};
}

JsonStep JsonReader::skip_utf8() {
  const auto sequence = json_text::utf8_sequence_at(text_, pos_);
  // A length of 0 means failure. The message tells a truncated sequence from an invalid one by
  // whether bad_at reached the end.
  if (sequence.length == 0) {
    return fail_at(sequence.bad_at, sequence.bad_at >= text_.size()
                                        ? "unexpected end of input in a string"
                                        : "invalid UTF-8 in a string");
  }
  pos_ += sequence.length;
  return {};
}

JsonStep JsonReader::skip_number(bool& negative, bool& integral) {
  negative = false;
  integral = true;
  if (pos_ < text_.size() && text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  auto digits = [this] {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ - start;
  };
  if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail("invalid number");
  // A leading 0 must stand alone, so "012" fails while "0" and "0.5" pass.
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail("invalid number: leading zero");
  } else {
    digits();
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    // A fraction or an exponent needs at least one digit, so "1." and "1e+" fail.
    if (digits() == 0) return fail("invalid number");
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (digits() == 0) return fail("invalid number");
  }
  return {};
}

JsonStep JsonReader::read_u64(std::uint64_t& out) {
  static constexpr const char* expected = "an unsigned 64-bit integer";
  auto c = peek();
  // Any other start goes to wrong_kind, so a string here reports "invalid type: string".
  if (!c || !(*c == '-' || is_digit(*c))) return wrong_kind(expected);
  const std::size_t start = pos_;
  bool negative = false;
  bool integral = true;
  if (auto step = skip_number(negative, integral); !step) return step;
  // The sign is judged only after the whole number is well formed, so "-x" reports an invalid
  // number and "-1" reports a negative one.
  if (negative)
    return fail_at(start, std::string("invalid value: negative number, expected ") + expected);
  if (!integral)
    return fail_at(start, std::string("invalid value: number with a fraction or exponent, "
                                      "expected ") +
                              expected);
  std::uint64_t value = 0;
  for (std::size_t i = start; i < pos_; ++i) {
    const auto digit = static_cast<std::uint64_t>(text_[i] - '0');
    // value * 10 + digit fits exactly when value <= (UINT64_MAX - digit) / 10. For
    // 18446744073709551616 the last step has value 1844674407370955161, which exceeds
    // 1844674407370955160, so it fails. A last digit of 5 passes.
    if (value > (UINT64_MAX - digit) / 10)
      return fail_at(start, std::string("number out of range, expected ") + expected);
    value = value * 10 + digit;
  }
  out = value;
  return {};
}

JsonStep JsonReader::skip_literal(std::string_view word) {
  // Only the word itself is compared, and any byte after it is left for the caller to judge.
  if (text_.substr(pos_, word.size()) != word) return fail("invalid literal");
  pos_ += word.size();
  return {};
}

JsonStep JsonReader::skip_container(char close) {
  if (auto step = enter(); !step) return step;
  // Callers reach here only after peek has found the bracket, so pos_ sits on it.
  ++pos_;  // the opening bracket
  if (!take(close)) {
    do {
      if (close == '}') {
        if (peek() != '"') return fail("expected a key string in an object");
        std::string key;
        // Keys are decoded in full, so bad escapes and bad UTF-8 fail here too. Repeated keys are
        // not checked when skipping.
        if (auto step = read_string(key); !step) return step;
        if (!take(':')) return fail("expected `:` after an object key");
      }
      if (auto step = skip_value(); !step) return step;
    } while (take(','));
    if (!take(close))
      return fail(close == '}' ? "expected `,` or `}` in an object"
                               : "expected `,` or `]` in an array");
  }
  leave();
  return {};
}

JsonStep JsonReader::skip_value() {
  auto c = peek();
  if (!c) return fail("unexpected end of input, expected a value");
  switch (*c) {
    case '"': {
      std::string ignored;
      return read_string(ignored);
    }
    case '{':
      return skip_container('}');
    case '[':
      return skip_container(']');
    case 't':
      return skip_literal("true");
    case 'f':
      return skip_literal("false");
    case 'n':
      return skip_literal("null");
    default:
      break;
  }
  if (*c == '-' || is_digit(*c)) {
    bool negative = false;
    bool integral = true;
    // skip_number reports its own failures. The sign and kind it finds are not needed here.
    return skip_number(negative, integral);
  }
  return fail("expected a value");
}

}  // namespace support
