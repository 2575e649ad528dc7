#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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

TEST(Base64Decode, GivesBackWhatTheEncoderWrote) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 70; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    EXPECT_EQ(support::base64_decode(support::base64_encode(bytes)), bytes) << length;
  }
}

TEST(Base64Decode, NamesTheFirstFault) {
  const std::pair<std::string, std::string> cases[] = {
      // Bytes outside the alphabet, by value and offset; the first one counts.
      {"Zm9v!", "Invalid symbol 33, offset 4."},
      {"Zm9-_Zm9", "Invalid symbol 45, offset 3."},
      {"Zm9v\nZm9v", "Invalid symbol 10, offset 4."},
      {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
      {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
      // A misplaced "=": in the first two places of a group, before other symbols, or too many.
      {"=", "Invalid symbol 61, offset 0."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zg===", "Invalid symbol 61, offset 4."},
      {"Zm8==", "Invalid symbol 61, offset 4."},
      // A byte outside the alphabet comes before a length that fits nothing.
      {"Zm9vY!", "Invalid symbol 33, offset 5."},
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      // Missing or too few "=".
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      // Spare bits after the last byte: "Zh" is "f" with a set bit, "Zm9" is "fo" with one.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZ/==", "Invalid last symbol 47, offset 5."},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = support::base64_decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), error) << text;
  }
}

}  // namespace
