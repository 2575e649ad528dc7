#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "support/base64.hpp"

namespace {

// The test vectors of RFC 4648, section 10, cover every padding length.
TEST(Base64Encode, MatchesTheRfc4648TestVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [input, encoded] : cases) EXPECT_EQ(support::base64_encode(input), encoded);
}

TEST(Base64Encode, UsesTheStandardAlphabetForHighBits) {
  // 0xfb 0xff 0xbf give the six-bit groups 62 and 63 ("+" and "/"), not the URL-safe "-" and "_".
  const std::array<std::uint8_t, 6> bytes{0xfb, 0xff, 0xbf, 0x00, 0x10, 0x83};
  EXPECT_EQ(support::base64_encode(bytes), "+/+/ABCD");
}

}  // namespace
