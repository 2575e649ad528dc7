#include <algorithm>

#include "support/semver.hpp"

namespace support {
namespace {

bool is_numeric(const std::string& identifier) {
  return std::ranges::all_of(identifier, [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric identifiers compare as numbers (below alphanumeric ones), others byte-wise in ASCII
// order. Build identifiers may carry leading zeros, so the numbers compare by length first
// after those zeros are dropped.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_numeric(a), b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    const std::string_view a_digits =
        std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view b_digits =
        std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    if (auto by_length = a_digits.size() <=> b_digits.size(); by_length != 0) return by_length;
    if (auto by_digits = a_digits <=> b_digits; by_digits != 0) return by_digits;
    return a.size() <=> b.size();
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // An empty pre-release part ranks above every non-empty one.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  // An empty build part is the lower, which the identifier comparison already gives.
  return compare_identifiers(a.build, b.build);
}

}  // namespace support
