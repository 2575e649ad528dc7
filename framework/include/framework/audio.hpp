#pragma once

#include <span>

#include "framework/app_ref.hpp"

namespace framework {

// Plays an MPEG audio clip held in memory (an ID3v2 tag and an "Info" header frame are fine) on
// the desktop's default audio output, at `volume` (a linear factor on the decoded samples), on a
// detached thread of its own, and returns at once without waiting for it. The clip's bytes must
// stay valid while it plays; clips compiled into the program do. Sounds started close together
// play at the same time, each on an output stream of its own that is closed when it ends. No
// output, or bytes that do not decode: nothing plays and nothing is written. When the system
// refuses a new thread, the sound is dropped. Any thread.
void spawn_audio_clip(const AppRef& app, std::span<const unsigned char> clip, float volume);

}  // namespace framework
