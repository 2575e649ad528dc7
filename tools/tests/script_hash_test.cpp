#include <gtest/gtest.h>

#include <string>

#include "script_hash.hpp"

namespace {

TEST(ScriptHashSource, IsTheQuotedBase64OfTheSha256) {
  // SHA-256 of the empty text, from FIPS 180-4's examples, in base64.
  const auto empty = tools::script_hash_source("");
  EXPECT_EQ(empty, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(empty.size(), 53u);
}

TEST(ScriptHashSource, HashesCrLfLikeLf) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"a();\r\nb();\r\n", "a();\nb();\n", true},
      {"\r\n\r\n", "\n\n", true},
      {"a\r\r\nb", "a\r\nb", false},  // one pass: the CR before the pair stays
      {"a\rb", "a\nb", false},        // a lone CR is no line end to fold
      {"a\n\rb", "a\nb", false},
      {"a();\r\n", "a();", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tools::script_hash_source(c.a) == tools::script_hash_source(c.b), c.same)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
  }
}

}  // namespace
