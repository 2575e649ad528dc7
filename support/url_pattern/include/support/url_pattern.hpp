#pragma once

// URL patterns in the constructor-string syntax of the URL Pattern Standard, limited to what the
// access rules use: a literal scheme, host and optional port, then an optional path in which "*"
// matches any run of characters. A pattern without a path matches every path. Username,
// password, query and fragment are not constrained. A pattern without a port matches only URLs
// on the scheme's default port (that is, URLs without a port). Anything else of the standard's
// syntax (named groups ":name", regular expressions "(...)", groups "{...}", modifiers "?", "+"
// and "**", wildcards outside the path, search and hash parts, credentials) is refused when the
// pattern is compiled, never matched loosely.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <support/glob.hpp>
#include <support/url.hpp>

namespace support {

struct UrlPatternError {
  std::string text;
};

class UrlPattern {
 public:
  bool matches(const Url& url) const;

 private:
  friend std::expected<UrlPattern, UrlPatternError> compile_url_pattern(std::string_view);

  std::string scheme_, hostname_;
  std::optional<std::uint16_t> port_;
  std::optional<Glob> pathname_;  // none: any path
};

std::expected<UrlPattern, UrlPatternError> compile_url_pattern(std::string_view pattern);

}  // namespace support
