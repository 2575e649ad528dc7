#include "support/audio.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using support::audio::ClipDecoder;

// `count` MPEG-1 Layer III frames of 128 kbit/s at 44.1 kHz, stereo, without CRC, whose side
// information is all zero: each decodes to 1,152 samples of silence per channel.
std::vector<unsigned char> silent_frames(int count) {
  std::vector<unsigned char> clip;
  for (int i = 0; i < count; ++i) {
    const unsigned char header[] = {0xff, 0xfb, 0x90, 0x00};
    clip.insert(clip.end(), std::begin(header), std::end(header));
    clip.resize(clip.size() + 417 - 4, 0);
  }
  return clip;
}

struct VolumeCase {
  const char* name;
  friend void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }
  float volume;
  std::vector<std::int16_t> in, out;
};

class Volume : public testing::TestWithParam<VolumeCase> {};

TEST_P(Volume, ScalesAndClamps) {
  auto samples = GetParam().in;
  support::audio::apply_volume(samples, GetParam().volume);
  EXPECT_EQ(samples, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Volume,
    testing::Values(
        VolumeCase{"Unchanged", 1.0f, {0, 1, -1, 32767, -32768}, {0, 1, -1, 32767, -32768}},
        VolumeCase{"Half", 0.5f, {1000, -1000, 3, 32767, -32768}, {500, -500, 2, 16384, -16384}},
        VolumeCase{"Softer", 0.7f, {10000, -10000}, {7000, -7000}},
        VolumeCase{"LouderClamps", 2.0f, {20000, -20000, 100}, {32767, -32768, 200}},
        VolumeCase{"Mute", 0.0f, {123, -123}, {0, 0}}));

TEST(ClipDecoder, DecodesEveryFrameFromMemory) {
  const auto clip = silent_frames(12);
  auto decoder = ClipDecoder::open(clip);
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ(decoder->rate(), 44100);
  EXPECT_EQ(decoder->channels(), 2);
  std::size_t samples = 0;
  for (;;) {
    auto piece = decoder->next();
    ASSERT_TRUE(piece) << piece.error();
    if (piece->empty()) break;
    for (auto sample : *piece) ASSERT_EQ(sample, 0);
    samples += piece->size();
  }
  EXPECT_EQ(samples, 12u * 1152u * 2u);
}

TEST(ClipDecoder, RefusesBytesThatHoldNoAudio) {
  const std::string text(4096, 'x');
  const std::vector<std::vector<unsigned char>> clips = {
      {}, {text.begin(), text.end()}, {0xff, 0xfb, 0x90}};
  for (const auto& clip : clips) {
    auto decoder = ClipDecoder::open(clip);
    ASSERT_FALSE(decoder) << clip.size() << " bytes";
    EXPECT_EQ(decoder.error(), "the clip holds no MPEG audio frame");
  }
}

// Without a sound server the clip is decoded and dropped: an error, and no output stays behind.
TEST(PlayClip, FailsWithoutASoundServerOrADecodableClip) {
  setenv("PULSE_SERVER", "unix:/nonexistent/pelmor-test/native", 1);
  const auto clip = silent_frames(4);
  auto played = support::audio::play_clip(clip, 1.0f, "test", "test");
  ASSERT_FALSE(played);
  EXPECT_TRUE(played.error().starts_with("no sound output: ")) << played.error();

  const std::vector<unsigned char> junk(100, 0x42);
  played = support::audio::play_clip(junk, 1.0f, "test", "test");
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "the clip holds no MPEG audio frame");
}

}  // namespace
