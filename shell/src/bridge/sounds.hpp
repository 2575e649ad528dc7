#pragma once

// The shell's three alert sounds, carried in the program, and the command that plays the "sent"
// sound.

#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "framework/app_ref.hpp"

namespace pelmor {

enum class Sound : std::uint8_t { Sent = 0, Alert = 1, SoftAlert = 2 };

struct SoundClip {
  std::span<const unsigned char> clip;  // MPEG audio, compiled in
  float volume;                         // linear factor on the decoded samples
};

// The clip and volume of each sound, read-only for the life of the program.
const SoundClip& sound_clip(Sound sound);
// All three clips back to back, in the order of `Sound`.
std::span<const unsigned char> all_sound_clips();

// Hands the sound to the player and returns at once; nothing waits for it. A sound that cannot
// play (no output, a stalled output, too many sounds under way) is dropped without a message.
void spawn_sound(const framework::AppRef& app, Sound sound);

// Plays the "sent" sound for the name "sent" (byte for byte) and answers null before it has
// played; any other name fails with "unknown sound".
CommandResult play_sound(const framework::AppRef& app, std::string_view name);

}  // namespace pelmor
