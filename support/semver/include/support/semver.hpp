#pragma once

// Semantic versions as defined by Semantic Versioning 2.0.0: "major.minor.patch", then an
// optional pre-release ("-" and dot-separated identifiers) and an optional build part ("+" and
// dot-separated identifiers).

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers, without the dots
  std::vector<std::string> build;        // identifiers, without the dots

  friend bool operator==(const Version&, const Version&) = default;
};

struct VersionError {
  std::string text;
};

// The whole text must be one version; nothing may surround it.
std::expected<Version, VersionError> parse_version(std::string_view text);

// The text that `parse_version` reads back to the same version.
std::string format_version(const Version& version);

// The order of Semantic Versioning 2.0.0 (major, minor and patch numerically, then the
// pre-release part, a version without one being the higher), with the build part as the last
// tie-break: a version without one is the lower, and two build parts compare identifier by
// identifier like pre-release parts. So only equal versions compare equal.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace support
