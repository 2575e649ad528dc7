#pragma once

// Short sounds from MPEG audio clips held in memory: decoded with libmpg123 and played on the
// default output of the PulseAudio server, one output stream per clip, a few clips at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace support::audio {

// Decodes an MPEG audio clip straight from memory, piece by piece, as signed 16-bit samples
// interleaved by channel. A leading ID3v2 tag and a first frame that carries an "Info" or
// "Xing" record instead of sound are skipped.
class ClipDecoder {
 public:
  // Fails when the bytes hold no MPEG audio frame.
  static std::expected<ClipDecoder, std::string> open(std::span<const unsigned char> clip);
  ClipDecoder(ClipDecoder&&) noexcept;
  ClipDecoder& operator=(ClipDecoder&&) noexcept;
  ~ClipDecoder();

  long rate() const { return rate_; }
  int channels() const { return channels_; }
  // The next decoded samples, valid until the next call; empty once the clip has ended. Fails
  // when the rest of the clip does not decode.
  std::expected<std::span<const std::int16_t>, std::string> next();

 private:
  struct Handle;
  explicit ClipDecoder(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
  long rate_ = 0;
  int channels_ = 0;
};

// Multiplies every sample by `volume` (a linear factor), clamped to the 16-bit range.
void apply_volume(std::span<std::int16_t> samples, float volume);

// What a player lets its sounds take.
struct PlayerLimits {
  // Sounds connecting or playing at once; a sound beyond them is dropped. Alert cues need few.
  std::size_t sounds = 4;
  // How long a sound waits for the sound server to answer, while connecting, and while playing
  // to a question about the stream once the server has been quiet that long; then it gives up
  // and closes its output.
  std::chrono::milliseconds server_answer{5000};
};

// How a sound ended: played to its end, or why not.
using ClipDone = std::function<void(std::expected<void, std::string>)>;

// Plays clips on the default output of the PulseAudio server, each on an output stream of its
// own that is opened only once the clip is known to decode and is closed when it ends, so no
// output stays open while nothing plays. One thread of its own, started with the first sound,
// serves every sound; a caller only hands the clip over.
class ClipPlayer {
 public:
  explicit ClipPlayer(PlayerLimits limits = {});
  // Ends the sounds still playing (their `done` hears so) and the player's thread.
  ~ClipPlayer();
  ClipPlayer(const ClipPlayer&) = delete;
  ClipPlayer& operator=(const ClipPlayer&) = delete;

  // Hands the clip over to be played at `volume`, under the stream name `stream_name` of the
  // application `app_name`, and returns at once. The clip's bytes must outlive the sound (clips
  // compiled into the program do). False when the sound was dropped: as many sounds as the limit
  // allows are under way, or the player has no thread or no sound library; `done` is not called
  // then. Otherwise `done` is called once, on the player's thread, when the sound has ended:
  // with an error when the clip does not decode, no server or output can be reached, or the
  // server did not answer in time.
  bool play(std::span<const unsigned char> clip, float volume, std::string app_name,
            std::string stream_name, ClipDone done = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Plays the clip on the program's one shared player (of the default limits) and drops its
// outcome; false when the sound was dropped. Any thread.
bool spawn_clip(std::span<const unsigned char> clip, float volume, std::string app_name,
                std::string stream_name);

}  // namespace support::audio
