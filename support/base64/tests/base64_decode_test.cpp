#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/base64.hpp"

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64Decode, ReadsTheRfc4648TestVectorsAndRoundTrips) {
  const std::pair<std::string, std::vector<std::uint8_t>> cases[] = {
      {"", {}},
      {"Zg==", bytes_of("f")},
      {"Zm8=", bytes_of("fo")},
      {"Zm9v", bytes_of("foo")},
      {"Zm9vYg==", bytes_of("foob")},
      {"Zm9vYmE=", bytes_of("fooba")},
      {"Zm9vYmFy", bytes_of("foobar")},
      {"+/+/ABCD", {0xfb, 0xff, 0xbf, 0x00, 0x10, 0x83}},
  };
  for (const auto& [encoded, decoded] : cases) {
    auto bytes = support::base64_decode(encoded);
    ASSERT_TRUE(bytes) << encoded;
    EXPECT_EQ(*bytes, decoded) << encoded;
    EXPECT_EQ(support::base64_encode(*bytes), encoded);
  }
}

TEST(Base64Decode, RefusesAnythingButThePaddedStandardForm) {
  const std::string cases[] = {
      "Zg",        // no padding
      "Zg=",       // short padding
      "Zg===",     // too much padding
      "Z===",      // a lone character
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set
      "Zm9v\n",    // a line break
      "Zm 9v",     // white space
      "Zm9-",      // URL-safe alphabet
      "Zm9_",      // URL-safe alphabet
      "=Zm9",      // padding in front
      "Zg==Zm9v",  // padding in the middle
      "Zm9v\xc3\xa9",
  };
  for (const auto& text : cases) EXPECT_FALSE(support::base64_decode(text)) << text;
}

}  // namespace
