/*
 * Checks sha256 of strings against published digests, written as lower-case hex.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/sha256.hpp"

namespace {

std::string hex(const support::Sha256Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto byte : digest) {
    // High nibble first, so each byte gives its two digits in reading order.
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xf]);
  }
  return out;
}

// Examples of FIPS 180-4 (NIST's published test vectors), including a two-block message.
TEST(Sha256, MatchesThePublishedTestVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The failure message shows only the first 20 characters, since one input is a million bytes
  // long.
  for (const auto& [input, digest] : cases)
    EXPECT_EQ(hex(support::sha256(input)), digest) << input.substr(0, 20);
}

}  // namespace
