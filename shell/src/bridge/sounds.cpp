/*
 * Slices the compiled-in clip bytes into one clip per Sound, pairs each with its volume by index,
 * and hands clips to the framework's player.
 */
#include "bridge/sounds.hpp"

#include <array>
#include <cstddef>

#include "framework/audio.hpp"

namespace pelmor {

// Written by sounds.cmake from shell/sounds: the clips in the order of `Sound`.
extern const unsigned char SOUND_CLIP_BYTES[];
extern const std::size_t SOUND_CLIP_SIZES[];

namespace {

constexpr std::size_t SOUND_COUNT = 3;
constexpr std::array<float, SOUND_COUNT> VOLUMES = {0.7f, 0.8f, 0.5f};

std::array<SoundClip, SOUND_COUNT> make_table() {
  std::array<SoundClip, SOUND_COUNT> table{};
  std::size_t offset = 0;
  // Clips lie back to back, so each starts where the previous one ended: sizes 10, 20, 30 give
  // offsets 0, 10, 30.
  for (std::size_t i = 0; i < SOUND_COUNT; ++i) {
    table[i] = {{SOUND_CLIP_BYTES + offset, SOUND_CLIP_SIZES[i]}, VOLUMES[i]};
    offset += SOUND_CLIP_SIZES[i];
  }
  return table;
}

const std::array<SoundClip, SOUND_COUNT>& sound_clips() {
  // A function-local static is built once, on first use, even when the first calls race.
  static const auto table = make_table();
  return table;
}

}  // namespace

const SoundClip& sound_clip(Sound sound) {
  return sound_clips()[static_cast<std::size_t>(sound)];
}

std::span<const unsigned char> all_sound_clips() {
  const auto& last = sound_clips().back().clip;
  // The length runs to the end of the last clip, which is the sum of all sizes: 60 for the sizes
  // above.
  return {SOUND_CLIP_BYTES, static_cast<std::size_t>(last.data() + last.size() - SOUND_CLIP_BYTES)};
}

void spawn_sound(const framework::AppRef& app, Sound sound) {
  const SoundClip& clip = sound_clip(sound);
  framework::spawn_audio_clip(app, clip.clip, clip.volume);
}

CommandResult play_sound(const framework::AppRef& app, std::string_view name) {
  if (name != "sent") return framework::fail("unknown sound");
  spawn_sound(app, Sound::Sent);
  return nullptr;
}

}  // namespace pelmor
