/*
 * Tests the URL parser through its accessors. It covers a table of inputs with their expected
 * parts, credentials with a port, relative references resolved against a base, and failures that
 * carry a reason text. It also covers tuple, opaque and blob origins, percent_encode_all, and a
 * round trip over the conformance data that wpt::read_cases reads.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <support/url.hpp>

#include "wpt_data.hpp"

namespace support {
namespace {

// One expected parse. For query and fragment, nullopt means the part is absent, while "" means a
// lone "?" or "#" was given. hostname is "" for URLs without a host.
struct Parts {
  const char* input;
  const char* href;
  const char* scheme;
  const char* hostname;
  std::optional<std::uint16_t> port;
  const char* pathname;
  std::optional<const char*> query;
  std::optional<const char*> fragment;
  bool opaque_path;
};

// gtest calls this to name a failing parameter, printing only the quoted input rather than the
// struct's raw bytes.
void PrintTo(const Parts& p, std::ostream* os) {
  *os << '"' << p.input << '"';
}

class UrlParts : public testing::TestWithParam<Parts> {};

TEST_P(UrlParts, ParsesIntoItsParts) {
  const Parts& p = GetParam();
  auto url = parse_url(p.input);
  ASSERT_TRUE(url) << url.error().text;
  EXPECT_EQ(url->href(), p.href);
  EXPECT_EQ(url->scheme(), p.scheme);
  EXPECT_EQ(url->hostname(), p.hostname);
  EXPECT_EQ(url->port(), p.port);
  EXPECT_EQ(url->pathname(), p.pathname);
  // The expected const char* becomes an optional string_view, so absent and empty stay distinct:
  // nullopt matches only nullopt, and "" matches only a present empty query.
  EXPECT_EQ(url->query(), p.query ? std::optional<std::string_view>(*p.query) : std::nullopt);
  EXPECT_EQ(url->fragment(),
            p.fragment ? std::optional<std::string_view>(*p.fragment) : std::nullopt);
  EXPECT_EQ(url->has_opaque_path(), p.opaque_path);
}

// The kinds of URL the shell meets, and the "has a query" distinction: a lone "?" is an empty
// query that is there, unlike a missing one (and the same for "#").
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParts,
    testing::Values(
        Parts{"app://localhost/index.html", "app://localhost/index.html", "app", "localhost",
              std::nullopt, "/index.html", std::nullopt, std::nullopt, false},
        Parts{"pelmor://settings/domains/x.y", "pelmor://settings/domains/x.y", "pelmor",
              "settings", std::nullopt, "/domains/x.y", std::nullopt, std::nullopt, false},
        Parts{"PELMOR://Settings/a?", "pelmor://Settings/a?", "pelmor", "Settings", std::nullopt,
              "/a", "", std::nullopt, false},
        Parts{"https://Mail.Example.com:443/a/./b/../c?x=1#f", "https://mail.example.com/a/c?x=1#f",
              "https", "mail.example.com", std::nullopt, "/a/c", "x=1", "f", false},
        Parts{"http://127.0.0.1:47613/p#", "http://127.0.0.1:47613/p#", "http", "127.0.0.1", 47613,
              "/p", std::nullopt, "", false},
        Parts{"mailto:someone@example.com?subject=hi there",
              "mailto:someone@example.com?subject=hi%20there", "mailto", "", std::nullopt,
              "someone@example.com", "subject=hi%20there", std::nullopt, true},
        Parts{"about:blank", "about:blank", "about", "", std::nullopt, "blank", std::nullopt,
              std::nullopt, true},
        Parts{"data:text/plain,a b", "data:text/plain,a b", "data", "", std::nullopt,
              "text/plain,a b", std::nullopt, std::nullopt, true},
        Parts{"file:///tmp/a%20b.txt", "file:///tmp/a%20b.txt", "file", "", std::nullopt,
              "/tmp/a%20b.txt", std::nullopt, std::nullopt, false},
        Parts{"https://b\xC3\xBC"
              "cher.example/",
              "https://xn--bcher-kva.example/", "https", "xn--bcher-kva.example", std::nullopt, "/",
              std::nullopt, std::nullopt, false},
        Parts{"http://[0:0::1]:8080/", "http://[::1]:8080/", "http", "[::1]", 8080, "/",
              std::nullopt, std::nullopt, false},
        Parts{"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", std::nullopt, "/",
              std::nullopt, std::nullopt, false}));

// The password's inner "@" comes back as %40, so the last "@" ends the credentials. host() keeps
// ":8443" because it is not https's default port, while hostname() drops it.
TEST(Url, CredentialsAndHostWithPort) {
  auto url = parse_url("https://us%20er:p@ss@example.com:8443/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username(), "us%20er");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->host(), "example.com:8443");
  EXPECT_EQ(url->hostname(), "example.com");
  EXPECT_TRUE(url->has_host());
  EXPECT_TRUE(url->is_special());
}

// All references resolve against one base with a query and a fragment. The empty reference keeps
// the query and drops the fragment, "#g" keeps the query, and "/x/../../y" cannot climb above the
// root, so it ends at "/y".
TEST(Url, RelativeReferencesResolveAgainstTheBase) {
  auto base = parse_url("https://example.com/a/b?q#f");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"c", "https://example.com/a/c"},        {"../c", "https://example.com/c"},
      {"?x", "https://example.com/a/b?x"},     {"#g", "https://example.com/a/b?q#g"},
      {"//other/", "https://other/"},          {"", "https://example.com/a/b?q"},
      {"/x/../../y", "https://example.com/y"},
  };
  for (const auto& [input, href] : cases) {
    auto url = parse_url(input, &*base);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->href(), href) << input;
  }
}

// Only a substring of each reason is checked. For example, ":8o" must give a text containing
// "port".
TEST(Url, FailuresAreValuesWithATextSayingWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "no scheme"},
      {"/relative", "no scheme"},
      {"http://", "missing host"},
      {"https://example.com:65536/", "port out of range"},
      {"https://example.com:8o/", "port"},
      {"https://exa mple.com/", "forbidden code point"},
      {"http://[::1/", "IPv6"},
      {"http://1.2.3.256/", "IPv4"},
      {"https://a\xE2\x80\xAE"
       "b.example/",
       "IDNA"},
  };
  for (const auto& [input, reason] : cases) {
    auto url = parse_url(input);
    ASSERT_FALSE(url) << input;
    EXPECT_NE(url.error().text.find(reason), std::string::npos)
        << input << ": " << url.error().text;
  }
}

// Host case, an explicit default port, the path, query, fragment and credentials make no
// difference to a tuple origin. serialize() leaves out the default 443 but keeps 8080.
TEST(Origin, TupleOriginsCompareByTheirParts) {
  auto origin = [](const char* text) { return parse_url(text).value().origin(); };
  EXPECT_EQ(origin("https://example.com/a?b"), origin("https://EXAMPLE.com:443/c#d"));
  EXPECT_EQ(origin("https://example.com/").serialize(), "https://example.com");
  EXPECT_EQ(origin("http://example.com:8080/").serialize(), "http://example.com:8080");
  EXPECT_EQ(origin("https://u:p@example.com/"),
            Origin::tuple("https", "example.com", std::nullopt));
  EXPECT_NE(origin("https://example.com/"), origin("http://example.com/"));
  EXPECT_NE(origin("https://example.com/"), origin("https://example.com:8443/"));
  EXPECT_NE(origin("https://example.com/"), origin("https://www.example.com/"));
}

// A copy equals its source. Parsing the same app: URL twice, or calling Origin::opaque() twice,
// gives unequal origins, and none equals the tuple of the same parts.
TEST(Origin, AnOpaqueOriginEqualsOnlyItself) {
  const Origin opaque = parse_url("app://localhost/index.html").value().origin();
  EXPECT_TRUE(opaque.is_opaque());
  EXPECT_EQ(opaque.serialize(), "null");
  const Origin copy = opaque;
  EXPECT_EQ(copy, opaque);
  EXPECT_NE(opaque, parse_url("app://localhost/index.html").value().origin());
  EXPECT_NE(Origin::opaque(), Origin::opaque());
  EXPECT_NE(opaque, Origin::tuple("app", "localhost", std::nullopt));
  EXPECT_TRUE(parse_url("file:///tmp/x").value().origin().is_opaque());
  EXPECT_TRUE(parse_url("data:,x").value().origin().is_opaque());
}

// An https inner URL gives a tuple origin with its default port dropped. A file, ws or unparseable
// inner text gives an opaque one.
TEST(Origin, BlobUrlsTakeTheOriginOfAnHttpInnerUrl) {
  EXPECT_EQ(parse_url("blob:https://example.com:443/1234").value().origin(),
            Origin::tuple("https", "example.com", std::nullopt));
  EXPECT_TRUE(parse_url("blob:file:///tmp/x").value().origin().is_opaque());
  EXPECT_TRUE(parse_url("blob:ws://example.com/").value().origin().is_opaque());
  EXPECT_TRUE(parse_url("blob:not a url").value().origin().is_opaque());
}

// Each byte but ASCII letters and digits becomes %XX in upper-case hex, even "-_.~". The explicit
// length of 4 keeps the NUL byte in the input.
TEST(PercentEncodeAll, EncodesEveryByteButLettersAndDigits) {
  EXPECT_EQ(percent_encode_all(""), "");
  EXPECT_EQ(percent_encode_all("aZ09"), "aZ09");
  EXPECT_EQ(percent_encode_all("a b-_.~/?#%"), "a%20b%2D%5F%2E%7E%2F%3F%23%25");
  EXPECT_EQ(percent_encode_all(std::string_view("\xC3\xA9\x00\xFF", 4)), "%C3%A9%00%FF");
}

// Every input of the conformance data that parses gives, when its href is parsed again, the
// same URL.
TEST(Url, HrefsOfTheConformanceDataParseBackToThemselves) {
  auto cases = wpt::read_cases(URL_TEST_DATA);
  ASSERT_TRUE(cases) << cases.error();
  int parsed = 0;
  for (const auto& test : *cases) {
    // Entries that are not objects are comment strings of the data.
    if (!test.is_object()) continue;
    std::optional<Url> base;
    if (test.contains("base") && test["base"].is_string()) {
      auto parsed_base = parse_url(test["base"].get<std::string>());
      if (!parsed_base) continue;
      base = *parsed_base;
    }
    auto url = parse_url(test["input"].get<std::string>(), base ? &*base : nullptr);
    if (!url) continue;
    ++parsed;
    // Parsed with no base, a serialised href must stand alone, and both its text and the whole Url
    // must compare equal.
    auto again = parse_url(url->href());
    ASSERT_TRUE(again) << url->href() << ": " << again.error().text;
    EXPECT_EQ(again->href(), url->href());
    EXPECT_TRUE(*again == *url) << url->href();
  }
  // Keeps a data file that reads but yields few parsed cases from passing with almost nothing
  // checked.
  EXPECT_GT(parsed, 500);
}

}  // namespace
}  // namespace support
