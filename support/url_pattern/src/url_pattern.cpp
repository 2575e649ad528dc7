#include <support/url_pattern.hpp>

namespace support {
namespace {

bool is_scheme_code_point(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Why a code point of the standard's pattern syntax is refused, or nullptr for a literal one.
const char* unsupported_syntax(char c) {
  switch (c) {
    case '*':
      return "a wildcard \"*\" is supported in the path only";
    case ':':
      return "named groups (\":name\") are not supported";
    case '(':
    case ')':
      return "regular expression groups (\"(...)\") are not supported";
    case '{':
    case '}':
      return "groups (\"{...}\") are not supported";
    case '?':
      return "\"?\" (a modifier, or the start of a search pattern) is not supported";
    case '+':
      return "the modifier \"+\" is not supported";
    case '#':
      return "hash patterns are not supported";
    case '@':
      return "user names and passwords are not supported";
    default:
      return nullptr;
  }
}

}  // namespace

std::expected<UrlPattern, UrlPatternError> compile_url_pattern(std::string_view pattern) {
  auto fail = [pattern](std::string_view what) {
    return std::unexpected(UrlPatternError{"invalid URL pattern \"" + std::string(pattern) +
                                           "\": " + std::string(what)});
  };

  const std::size_t separator = pattern.find("://");
  if (separator == std::string_view::npos) return fail("expected a scheme followed by \"://\"");
  const std::string_view scheme = pattern.substr(0, separator);
  if (scheme.empty()) return fail("the scheme is empty");
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (!is_scheme_code_point(scheme[i], i == 0)) {
      const char* why = unsupported_syntax(scheme[i]);
      return fail(why != nullptr ? std::string("in the scheme, ") + why
                                 : std::string("the scheme is not a valid URL scheme"));
    }
  }

  // The pattern is rewritten as a plain URL, its escapes resolved, so that the URL parser
  // canonicalises host, port and path exactly as it does for the URLs matched against it.
  std::string url_text(scheme);
  url_text += "://";
  const std::string_view rest = pattern.substr(separator + 3);
  std::size_t i = 0;
  bool inside_brackets = false, in_port = false;
  for (; i < rest.size() && rest[i] != '/'; ++i) {
    char c = rest[i];
    if (c == '\\') {
      if (++i == rest.size()) return fail("it ends with a lone \"\\\"");
      if (in_port) return fail("the port must be a number");
      // A delimiter of URLs would end the host, and the rest would be read as something else.
      if (std::string_view("/?#@\\").find(rest[i]) != std::string_view::npos) {
        return fail(std::string("\"") + rest[i] + "\" cannot stand in the host");
      }
      url_text += rest[i];
      continue;
    }
    if (in_port) {
      if (c < '0' || c > '9') {
        const char* why = unsupported_syntax(c);
        return fail(why != nullptr ? std::string("in the port, ") + why
                                   : std::string("the port must be a number"));
      }
    } else if (c == ':' && !inside_brackets) {
      in_port = true;
    } else if (const char* why = unsupported_syntax(c)) {
      return fail(std::string("in the host, ") + why);
    }
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    url_text += c;
  }
  const bool has_path = i < rest.size();
  const bool empty_host = i == 0;
  for (; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '\\') {
      if (++i == rest.size()) return fail("it ends with a lone \"\\\"");
      c = rest[i];
      if (c == '*' || c == '\\') return fail("an escaped \"*\" or \"\\\" is not supported");
      // What the URL parser would otherwise take as the start of a query or fragment.
      url_text += c == '?' ? "%3F" : c == '#' ? "%23" : std::string(1, c);
      continue;
    }
    if (c == '*') {
      if (i + 1 < rest.size() && rest[i + 1] == '*') {
        return fail("a wildcard followed by a modifier (\"**\") is not supported");
      }
    } else if (const char* why = unsupported_syntax(c)) {
      return fail(std::string("in the path, ") + why);
    }
    url_text += c;
  }

  auto url = parse_url(url_text);
  if (!url) return fail(url.error().text);
  // The parser would skip the path's "/" and read the path as the host.
  if (empty_host && url->is_special() && url->scheme() != "file") return fail("the host is empty");
  UrlPattern compiled;
  compiled.scheme_ = std::string(url->scheme());
  compiled.hostname_ = std::string(url->hostname());
  compiled.port_ = url->port();
  if (has_path) {
    // In glob syntax "?" and "[" are special; as members of a set they stand for themselves.
    // "*" is the one wildcard left in the canonical path, as no escaped "*" got this far.
    std::string glob_text;
    for (char c : url->pathname()) {
      if (c == '?' || c == '[') {
        glob_text += '[';
        glob_text += c;
        glob_text += ']';
      } else {
        glob_text += c;
      }
    }
    auto glob = compile_glob(glob_text);
    if (!glob) return fail(glob.error().text);
    compiled.pathname_ = std::move(*glob);
  }
  return compiled;
}

bool UrlPattern::matches(const Url& url) const {
  return url.scheme() == scheme_ && url.hostname() == hostname_ && url.port() == port_ &&
         (!pathname_ || pathname_->matches(url.pathname()));
}

}  // namespace support
