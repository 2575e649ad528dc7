// The URLs of the local pages.

#include <gtest/gtest.h>

#include "framework/assets.hpp"

namespace framework {
namespace {

TEST(LocalPages, UrlOfAPath) {
  // A leading slash in the path is not doubled after the host.
  EXPECT_EQ(local_page_url("index.html"), "app://localhost/index.html");
  EXPECT_EQ(local_page_url("/fonts/a.woff2"), "app://localhost/fonts/a.woff2");
}

TEST(LocalPages, OnlyTheLocalSchemeAndHostAreLocal) {
  struct Case {
    const char* url;
    bool local;
  };
  // The scheme is matched ignoring case, but the host must be exactly "localhost" in lower case,
  // with no user part, no port and the "//" form.
  const Case cases[] = {
      {"app://localhost/index.html", true},
      {"APP://localhost/about.html?x#y", true},
      {"app://localhost", true},
      {"app://localhost.evil/index.html", false},
      {"app://LOCALHOST/index.html", false},
      {"app://user@localhost/index.html", false},
      {"app://localhost:8080/index.html", false},
      {"https://localhost/index.html", false},
      {"app:localhost/index.html", false},
  };
  for (const auto& c : cases) {
    auto url = support::parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(is_local_page_url(*url), c.local) << c.url;
  }
}

}  // namespace
}  // namespace framework
