/*
 * Round-trips texts through the Brotli encoder and back through brotli_decode. It also checks that
 * empty, cut, damaged and over-long streams are refused, each with the error text that matches it.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/brotli.hpp"

namespace {

std::vector<std::uint8_t> encode(const std::string& text) {
  // The encoder's worst-case size plus some slack is the room it gets. BrotliEncoderCompress
  // writes the size it used back into `size`, which then trims the vector.
  std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = stream.size();
  const bool ok = BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size, stream.data());
  EXPECT_TRUE(ok);
  stream.resize(size);
  return stream;
}

std::string random_bytes(std::size_t size) {
  // A fixed seed makes the bytes, and so any failure, the same on every run.
  std::mt19937 engine(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xff);
  return bytes;
}

TEST(BrotliDecode, GivesBackTheEncodedBytes) {
  // Sizes around the decoder's first output chunk and an incompressible megabyte, which makes
  // the output buffer grow several times.
  const std::string inputs[] = {
      "",
      "hello, hello, hello",
      std::string("\0\r\n\xff", 4),
      std::string(16 * 1024, 'a'),
      std::string(16 * 1024 + 1, 'b'),
      random_bytes(1 << 20),
  };
  for (const auto& input : inputs) {
    auto decoded = support::brotli_decode(encode(input));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, input) << "size " << input.size();
  }
}

TEST(BrotliDecode, RefusesStreamsThatAreNotWhole) {
  // Random input barely compresses, so the stream is long enough that cutting it in half stops it
  // inside the compressed data.
  const auto stream = encode(random_bytes(4096));
  std::vector<std::uint8_t> damaged = stream;
  damaged[0] = 0xff;  // a window size that no stream uses
  auto trailing = stream;
  // One zero byte after a complete stream must be reported as trailing data, not ignored.
  trailing.push_back(0);

  struct Case {
    std::vector<std::uint8_t> stream;
    std::string error_start;
  };
  const Case cases[] = {
      {{}, "truncated Brotli stream"},
      {{stream.begin(), stream.begin() + stream.size() / 2}, "truncated Brotli stream"},
      {damaged, "damaged Brotli stream: "},
      {trailing, "data after the end of the Brotli stream"},
  };
  for (const auto& c : cases) {
    auto decoded = support::brotli_decode(c.stream);
    ASSERT_FALSE(decoded.has_value()) << "stream of " << c.stream.size() << " bytes";
    // Only the start is compared, because the damaged case appends the decoder's own error text
    // after the prefix.
    EXPECT_TRUE(decoded.error().starts_with(c.error_start)) << decoded.error();
  }
}

}  // namespace
