// The committed clips in the form the player was made for: their layout, frames and records are
// read from the bytes compiled into the program.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <support/audio.hpp>

#include "bridge/sounds.hpp"

namespace {

using pelmor::Sound;

std::uint32_t big_endian(std::span<const unsigned char> bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

std::uint32_t syncsafe(std::span<const unsigned char> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 7) | (bytes[at + i] & 0x7f);
  return value;
}

// One MPEG audio frame header, as far as the table describes frames.
struct Frame {
  std::size_t offset = 0, size = 0;
  int version = 0, layer = 0;  // 3 = MPEG-1; 1 = Layer III
  bool crc = false;
  int kbps = 0, rate = 0;
  int mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
};

std::optional<Frame> frame_at(std::span<const unsigned char> clip, std::size_t at) {
  if (at + 4 > clip.size()) return std::nullopt;
  const std::uint32_t header = big_endian(clip, at, 4);
  if ((header >> 21) != 0x7ff) return std::nullopt;
  static constexpr int KBPS[] = {0,   32,  40,  48,  56,  64,  80,  96,
                                 112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr int RATES[] = {44100, 48000, 32000, 0};
  Frame frame;
  frame.offset = at;
  frame.version = static_cast<int>((header >> 19) & 3);
  frame.layer = static_cast<int>((header >> 17) & 3);
  frame.crc = ((header >> 16) & 1) == 0;
  frame.kbps = KBPS[(header >> 12) & 15];
  frame.rate = RATES[(header >> 10) & 3];
  frame.mode = static_cast<int>((header >> 6) & 3);
  if (frame.kbps == 0 || frame.rate == 0) return std::nullopt;
  frame.size = static_cast<std::size_t>(144 * frame.kbps * 1000 / frame.rate) + ((header >> 9) & 1);
  return frame;
}

// The frames from `at` to the clip's end; the clip must end with a whole frame.
std::vector<Frame> frames_from(std::span<const unsigned char> clip, std::size_t at) {
  std::vector<Frame> frames;
  while (at < clip.size()) {
    auto frame = frame_at(clip, at);
    if (!frame) {
      ADD_FAILURE() << "no frame header at byte " << at;
      break;
    }
    frames.push_back(*frame);
    at += frame->size;
  }
  EXPECT_EQ(at, clip.size()) << "the last frame runs past the clip";
  return frames;
}

struct AudioForm {
  std::size_t bytes, first_audio_frame, frames;
  int rate, kbps;
  std::set<std::size_t> frame_sizes;
};

void expect_audio(std::span<const unsigned char> clip, const AudioForm& form) {
  EXPECT_EQ(clip.size(), form.bytes);
  const auto frames = frames_from(clip, form.first_audio_frame);
  EXPECT_EQ(frames.size(), form.frames);
  std::set<std::size_t> sizes;
  for (const Frame& frame : frames) {
    EXPECT_EQ(frame.version, 3) << "MPEG-1, frame at " << frame.offset;
    EXPECT_EQ(frame.layer, 1) << "Layer III, frame at " << frame.offset;
    EXPECT_FALSE(frame.crc) << frame.offset;
    EXPECT_EQ(frame.rate, form.rate) << frame.offset;
    EXPECT_EQ(frame.kbps, form.kbps) << frame.offset;
    EXPECT_EQ(frame.mode, 1) << "joint stereo, frame at " << frame.offset;
    sizes.insert(frame.size);
  }
  EXPECT_EQ(sizes, form.frame_sizes);
}

TEST(SoundClips, SentHasTagInfoFrameAndSixtyFrames) {
  const auto clip = pelmor::sound_clip(Sound::Sent).clip;
  // ID3v2.4.0: the size field says 35, so the tag is 45 bytes; one TSSE frame of 15 bytes naming
  // the encoder, then 10 bytes of zeros.
  ASSERT_GE(clip.size(), 45u);
  EXPECT_EQ(std::string(clip.begin(), clip.begin() + 5), std::string("ID3\x04\x00", 5));
  EXPECT_EQ(clip[5], 0);
  EXPECT_EQ(syncsafe(clip, 6), 35u);
  EXPECT_EQ(std::string(clip.begin() + 10, clip.begin() + 14), "TSSE");
  EXPECT_EQ(syncsafe(clip, 14), 15u);
  EXPECT_EQ(big_endian(clip, 18, 2), 0u);
  EXPECT_EQ(clip[20], 3) << "UTF-8 text";
  EXPECT_EQ(clip[34], 0) << "the encoder's name ends with a NUL";
  for (std::size_t i = 35; i < 45; ++i) EXPECT_EQ(clip[i], 0) << i;

  // The header frame: 64 kbit/s, stereo, with the "Info" record of a constant bit rate.
  auto info = frame_at(clip, 45);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kbps, 64);
  EXPECT_EQ(info->rate, 44100);
  EXPECT_EQ(info->mode, 0);
  EXPECT_FALSE(info->crc);
  const std::size_t record = 45 + 4 + 32;
  EXPECT_EQ(std::string(clip.begin() + record, clip.begin() + record + 4), "Info");
  EXPECT_EQ(big_endian(clip, record + 4, 4) & 3u, 3u) << "frame and byte counts present";
  EXPECT_EQ(big_endian(clip, record + 8, 4), 60u);
  EXPECT_EQ(big_endian(clip, record + 12, 4), 25'285u);
  const std::uint32_t delays = big_endian(clip, record + 120 + 21, 3);
  EXPECT_EQ(delays >> 12, 576u) << "encoder delay";
  EXPECT_EQ(delays & 0xfff, 576u) << "padding";

  expect_audio(clip, {25'330, 45 + info->size, 60, 44'100, 128, {417, 418}});
}

TEST(SoundClips, AlertIsFramesOnly) {
  expect_audio(pelmor::sound_clip(Sound::Alert).clip, {62'208, 0, 81, 48'000, 256, {768}});
}

TEST(SoundClips, SoftAlertIsFramesOnly) {
  expect_audio(pelmor::sound_clip(Sound::SoftAlert).clip, {34'272, 0, 41, 44'100, 256, {835, 836}});
}

// Each clip decodes from the program's memory to audible stereo of its rate. The Sent clip's tag
// and header frame are skipped rather than played, and its Info record's encoder delay and
// padding (576 samples each) are trimmed: 1.541 s of its 60 frames' 1.567 s remain.
TEST(SoundClips, DecodeToSound) {
  struct Expected {
    Sound sound;
    long rate;
    std::size_t samples;
  };
  for (const Expected& e :
       {Expected{Sound::Sent, 44'100, 60 * 1152 - 2 * 576},
        Expected{Sound::Alert, 48'000, 81 * 1152}, Expected{Sound::SoftAlert, 44'100, 41 * 1152}}) {
    SCOPED_TRACE(static_cast<int>(e.sound));
    auto decoder = support::audio::ClipDecoder::open(pelmor::sound_clip(e.sound).clip);
    ASSERT_TRUE(decoder) << decoder.error();
    EXPECT_EQ(decoder->rate(), e.rate);
    EXPECT_EQ(decoder->channels(), 2);
    std::size_t samples = 0;
    int peak = 0;
    for (;;) {
      auto piece = decoder->next();
      ASSERT_TRUE(piece) << piece.error();
      if (piece->empty()) break;
      samples += piece->size() / 2;
      for (auto sample : *piece) peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    EXPECT_EQ(samples, e.samples) << "every audio frame, and nothing else";
    EXPECT_GT(peak, 3000) << "not silent";
  }
}

}  // namespace
