// RFC 3339 dates and times (section 5.6): "2026-12-17T10:00:00Z", with optional fractional
// seconds and a "Z" or a numeric offset.

#include <cstdint>

#include "services/update_manifest.hpp"

namespace framework {
namespace {

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, since it indexes days[month - 1]; rfc3339_error checks that range before
// calling.
unsigned days_in_month(unsigned year, unsigned month) {
  constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Reads left to right. A failed read leaves the position where it was, so an error's position
// names the start of the field that failed.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ == text_.size(); }
  std::optional<char> peek() const { return at_end() ? std::nullopt : std::optional(text_[pos_]); }
  // `count` digits as a number, or none.
  std::optional<unsigned> digits(std::size_t count) {
    // pos_ never passes text_.size(), so this cannot wrap; fewer characters than count is a
    // failure.
    if (text_.size() - pos_ < count) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += count;
    return value;
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool take_either(char upper, char lower) { return take(upper) || take(lower); }
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Positions are 1-based. For "2026/12-17", the year is read and the cursor stops at 4, giving
// "expected "-" after the year at position 5".
std::string at(const Cursor& cursor, std::string what) {
  return what + " at position " + std::to_string(cursor.position() + 1);
}

}  // namespace

std::optional<std::string> rfc3339_error(std::string_view text) {
  Cursor cursor(text);
  const auto year = cursor.digits(4);
  if (!year) return at(cursor, "expected a four-digit year");
  if (!cursor.take('-')) return at(cursor, "expected \"-\" after the year");
  const auto month = cursor.digits(2);
  if (!month) return at(cursor, "expected a two-digit month");
  // Range errors carry no position, because the cursor has already moved past the field.
  if (*month < 1 || *month > 12) return "month out of range";
  if (!cursor.take('-')) return at(cursor, "expected \"-\" after the month");
  const auto day = cursor.digits(2);
  if (!day) return at(cursor, "expected a two-digit day");
  // The limit depends on year and month: "2023-02-29" is out of range, while "2024-02-29" is
  // accepted.
  if (*day < 1 || *day > days_in_month(*year, *month)) return "day out of range";
  if (!cursor.take_either('T', 't')) return at(cursor, "expected \"T\" between date and time");
  const auto hour = cursor.digits(2);
  if (!hour) return at(cursor, "expected a two-digit hour");
  if (*hour > 23) return "hour out of range";
  if (!cursor.take(':')) return at(cursor, "expected \":\" after the hour");
  const auto minute = cursor.digits(2);
  if (!minute) return at(cursor, "expected two-digit minutes");
  if (*minute > 59) return "minute out of range";
  if (!cursor.take(':')) return at(cursor, "expected \":\" after the minutes");
  const auto second = cursor.digits(2);
  if (!second) return at(cursor, "expected two-digit seconds");
  // 60 is a leap second.
  if (*second > 60) return "second out of range";
  if (cursor.take('.')) {
    if (!cursor.digits(1)) return at(cursor, "expected a digit after the decimal point");
    // Any number of further digits is taken; the fraction is checked but not kept.
    while (cursor.digits(1)) {
    }
  }
  // "Z" or "z" ends the text. Otherwise a sign and an HH:MM offset must follow, such as "-05:30",
  // with hours up to 23 and minutes up to 59.
  if (!cursor.take_either('Z', 'z')) {
    if (!cursor.take('+') && !cursor.take('-'))
      return at(cursor, "expected \"Z\" or a numeric offset such as \"+01:00\"");
    const auto offset_hour = cursor.digits(2);
    if (!offset_hour) return at(cursor, "expected the offset's two-digit hours");
    if (*offset_hour > 23) return "offset hour out of range";
    if (!cursor.take(':')) return at(cursor, "expected \":\" in the offset");
    const auto offset_minute = cursor.digits(2);
    if (!offset_minute) return at(cursor, "expected the offset's two-digit minutes");
    if (*offset_minute > 59) return "offset minute out of range";
  }
  // Any trailing text, even one space, is refused, so the whole string must be the date and time.
  if (!cursor.at_end()) return at(cursor, "unexpected text after the date and time");
  // None means the text is valid; the function returns only an error text, never the parsed value.
  return std::nullopt;
}

}  // namespace framework
