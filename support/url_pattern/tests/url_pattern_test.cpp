/*
 * Tests compile_url_pattern and UrlPattern::matches. Two tables of pattern and URL pairs run
 * through one parameterised test: cases from the URL Pattern conformance data limited to the
 * supported subset, and origin-style patterns. A list of patterns outside the subset must each be
 * refused with a reason. Both pattern and URL pass through parse_url, so host case, a default port
 * and percent-encoding are canonicalised alike before comparison.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <support/url_pattern.hpp>

namespace support {
namespace {

// One expectation of whether the compiled pattern matches the parsed URL. Both texts must be
// valid, since the test asserts that each compiles and parses.
struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << '"' << c.pattern << (c.matches ? "\" matches \"" : "\" does not match \"") << c.url << '"';
}

class UrlPatternMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(UrlPatternMatch, MatchesAsExpected) {
  const MatchCase& c = GetParam();
  auto pattern = compile_url_pattern(c.pattern);
  ASSERT_TRUE(pattern) << pattern.error().text;
  auto url = parse_url(c.url);
  ASSERT_TRUE(url) << url.error().text;
  EXPECT_EQ(pattern->matches(*url), c.matches) << c.pattern << " against " << c.url;
}

// The cases of the Web Platform Tests' urlpatterntestdata.json whose pattern is in the subset.
INSTANTIATE_TEST_SUITE_P(
    Conformance, UrlPatternMatch,
    testing::Values(MatchCase{"http://\xF0\x9F\x9A\xB2.com/", "http://\xF0\x9F\x9A\xB2.com/", true},
                    MatchCase{"https://example.com/", "https://example.com:8080/", false},
                    MatchCase{"file:///foo/bar", "file:///foo/bar", true},
                    MatchCase{"foo://bar", "foo://bad_url_browser_interop", false},
                    MatchCase{"https://www.example.com/*", "https://www.example.com/x", true},
                    MatchCase{"https://www.example.com/*", "https://www.example.com/xyz", true},
                    MatchCase{"https://www.example.com/*", "https://www.example.com/example", true},
                    MatchCase{"https://www.example.com/*", "https://www.example.com/text", true},
                    MatchCase{"https://www.example.com/*", "https://www.example.com/path/with/x",
                              true},
                    MatchCase{"http://[\\:\\:1]/", "http://[::1]/", true},
                    MatchCase{"http://[\\:\\:1]:8080/", "http://[::1]:8080/", true},
                    MatchCase{"http://[\\:\\:a]/", "http://[::a]/", true}));

// An origin followed by "/*", as the access rules write it.
INSTANTIATE_TEST_SUITE_P(
    OriginPatterns, UrlPatternMatch,
    testing::Values(
        MatchCase{"https://mail.example.com/*", "https://mail.example.com/", true},
        MatchCase{"https://mail.example.com/*", "https://mail.example.com/inbox?q=1#top", true},
        MatchCase{"https://mail.example.com/*", "https://user:pw@mail.example.com/", true},
        MatchCase{"https://mail.example.com/*", "https://MAIL.example.com:443/a", true},
        MatchCase{"https://mail.example.com/*", "https://mail.example.com:8443/", false},
        MatchCase{"https://mail.example.com/*", "http://mail.example.com/", false},
        MatchCase{"https://mail.example.com/*", "https://evil.mail.example.com/", false},
        MatchCase{"https://mail.example.com/*", "https://mail.example.com.evil/", false},
        MatchCase{"https://mail.example.com:443/*", "https://mail.example.com/", true},
        MatchCase{"http://127.0.0.1:47613/*", "http://127.0.0.1:47613/index.html", true},
        MatchCase{"http://127.0.0.1:47613/*", "http://127.0.0.1/index.html", false},
        MatchCase{"http://127.0.0.1:47613/*", "http://127.0.0.1:47614/", false},
        MatchCase{"app://localhost/*", "app://localhost/index.html", true},
        MatchCase{"app://localhost/*", "app://other/index.html", false},
        // Paths: literal text must match exactly, "*" takes any run, "/" included.
        MatchCase{"https://a.example/docs/*", "https://a.example/docs/x/y", true},
        MatchCase{"https://a.example/docs/*", "https://a.example/doc", false},
        MatchCase{"https://a.example/*/edit", "https://a.example/1/2/edit", true},
        MatchCase{"https://a.example/*/edit", "https://a.example/1/2/view", false},
        MatchCase{"https://a.example/", "https://a.example/x", false},
        MatchCase{"https://a.example", "https://a.example/any/path", true},
        MatchCase{"https://a.example/a b[1]", "https://a.example/a%20b[1]", true},
        MatchCase{"https://a.example/a\\?b", "https://a.example/a%3Fb", true}));

TEST(UrlPattern, SyntaxOutsideTheSubsetIsRefusedWithAReason) {
  const std::pair<const char*, const char*> cases[] = {
      // From urlpatterntestdata.json.
      {"http{s}?://{*.}?example.com/:product/:endpoint", "scheme"},
      {"https://{sub.}?example.com/foo", "groups"},
      {"(https://)example.com/foo", "scheme"},
      {"https://example.com/*?foo", "\"?\""},
      {"https://example.com/:name\\?foo", "named groups"},
      {"https://example.com/(bar)\\?foo", "regular expression"},
      {"https://example.com/{bar}\\?foo", "groups"},
      {"https://(sub.)?example.com/foo", "regular expression"},
      {"http://[:address]/", "named groups"},
      {"https://foo@example.com", "user names"},
      {"https://example.com?foo", "\"?\""},
      {"https://example.com#foo", "hash"},
      {"http://\xEF\xBF\xBD \xEF\xBF\xBD", "invalid URL"},
      // Wildcards outside the path, modifiers, malformed ports and escapes.
      {"*://example.com/*", "scheme"},
      {"https://*.example.com/*", "host"},
      {"https://example.com:*/*", "port"},
      {"https://example.com:80x/*", "port"},
      {"https://example.com/a+", "+"},
      {"https://example.com/**", "**"},
      {"https://example.com/\\*", "escaped"},
      {"example.com/*", "scheme followed by"},
      {"https:///*", "host is empty"},
      {"https://example.com\\/x", "cannot stand in the host"},
      {"https://example.com\\?x", "cannot stand in the host"},
      {"https://exa mple.com/*", "invalid URL"},
  };
  // ASSERT_FALSE stops the test before error() is read on a pattern that compiled.
  for (const auto& [text, reason] : cases) {
    auto pattern = compile_url_pattern(text);
    ASSERT_FALSE(pattern) << text;
    EXPECT_NE(pattern.error().text.find(reason), std::string::npos)
        << text << ": " << pattern.error().text;
  }
}

}  // namespace
}  // namespace support
