#pragma once

#include <span>

#include "framework/app_ref.hpp"

namespace framework {

// Plays an MPEG audio clip held in memory (an ID3v2 tag and an "Info" header frame are fine) on
// the desktop's default audio output, at `volume` (a linear factor on the decoded samples), and
// returns at once: the clip is only handed to the program's one sound thread. The clip's bytes
// must stay valid while it plays; clips compiled into the program do. Sounds started close
// together play at the same time, each on an output stream of its own that is closed when it
// ends; a few at most are under way at once, and a sound beyond them is dropped. A sound server
// that does not answer in time ends its sound. No output, or bytes that do not decode: nothing
// plays and nothing is written. Any thread.
void spawn_audio_clip(const AppRef& app, std::span<const unsigned char> clip, float volume);

}  // namespace framework
