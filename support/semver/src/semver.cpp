/*
 * Parses text of the form major.minor.patch, with an optional "-" pre-release part and "+" build
 * part, into a Version, and formats a Version back to text. parse_version splits off the build
 * part, then the pre-release part. It then reads the three numbers with read_number and each
 * dotted part with read_identifiers. Every failure passes through error, so the message quotes the
 * whole input. Because leading zeros and empty identifiers are refused, format_version gives back
 * exactly the text that parsed.
 */
#include "support/semver.hpp"

#include <limits>

namespace support {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Every parse error is built here, so each message starts with the quoted input; the tests check
// that the input appears in the text.
std::unexpected<VersionError> error(std::string_view text, std::string what) {
  return std::unexpected(VersionError{"invalid version \"" + std::string(text) + "\": " + what});
}

// A numeric field: digits only, no leading zero, and it fits 64 bits.
std::expected<std::uint64_t, std::string> read_number(std::string_view field, const char* name) {
  if (field.empty()) return std::unexpected(std::string(name) + " number is empty");
  if (!all_digits(field)) return std::unexpected(std::string(name) + " number is not a number");
  // A lone "0" is allowed and "01" is refused, which also keeps format_version's output equal to
  // the input.
  if (field.size() > 1 && field.front() == '0')
    return std::unexpected(std::string(name) + " number has a leading zero");
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : field) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Refuses before value * 10 + digit can wrap, since the test is equivalent to value * 10 +
    // digit > max. With value 1844674407370955161, digit 5 still fits and gives the largest
    // uint64_t, while digit 6 is too large.
    if (value > (max - digit) / 10)
      return std::unexpected(std::string(name) + " number is too large");
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers; numeric pre-release identifiers may not have a leading zero.
std::expected<std::vector<std::string>, std::string> read_identifiers(std::string_view part,
                                                                      bool pre_release) {
  const char* name = pre_release ? "pre-release" : "build";
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = part.find('.', start);
    const std::string_view identifier =
        part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches an empty part ("1.2.3-"), a doubled dot ("a..b") and a leading or trailing dot.
    if (identifier.empty()) return std::unexpected(std::string(name) + " identifier is empty");
    for (char c : identifier) {
      if (!is_identifier_char(c))
        return std::unexpected(std::string(name) + " identifier has a character other than " +
                               "ASCII letters, digits and \"-\"");
    }
    // Only all-digit pre-release identifiers are held to this, so "0a" passes, and so do build
    // identifiers such as "001".
    if (pre_release && identifier.size() > 1 && identifier.front() == '0' && all_digits(identifier))
      return std::unexpected(std::string("numeric pre-release identifier has a leading zero"));
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    start = dot + 1;
  }
}

std::string join(const std::vector<std::string>& identifiers) {
  std::string text;
  for (const auto& identifier : identifiers) {
    if (!text.empty()) text += '.';
    text += identifier;
  }
  return text;
}

}  // namespace

std::expected<Version, VersionError> parse_version(std::string_view text) {
  // The build part starts at the first "+"; the pre-release part at the first "-" before it
  // (a "-" inside the build part belongs to the build part).
  std::string_view rest = text;
  std::string_view build_part, pre_part;
  bool has_build = false, has_pre = false;
  // Splitting at "+" first means a "-" in the build part, as in "1.0.0+a-b", is never taken as the
  // start of a pre-release part.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build_part = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  if (const auto minus = rest.find('-'); minus != std::string_view::npos) {
    pre_part = rest.substr(minus + 1);
    rest = rest.substr(0, minus);
    has_pre = true;
  }

  Version version;
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if (i < 2 && dot == std::string_view::npos) return error(text, "expected major.minor.patch");
    const std::string_view field = i < 2 ? rest.substr(0, dot) : rest;
    if (i == 2 && field.find('.') != std::string_view::npos)
      return error(text, "expected major.minor.patch");
    auto number = read_number(field, names[i]);
    if (!number) return error(text, number.error());
    *fields[i] = *number;
    if (i < 2) rest = rest.substr(dot + 1);
  }
  if (has_pre) {
    auto identifiers = read_identifiers(pre_part, true);
    if (!identifiers) return error(text, identifiers.error());
    version.pre_release = std::move(*identifiers);
  }
  if (has_build) {
    auto identifiers = read_identifiers(build_part, false);
    if (!identifiers) return error(text, identifiers.error());
    version.build = std::move(*identifiers);
  }
  return version;
}

std::string format_version(const Version& version) {
  std::string text = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += '-' + join(version.pre_release);
  if (!version.build.empty()) text += '+' + join(version.build);
  return text;
}

}  // namespace support
