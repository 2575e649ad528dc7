#pragma once

// Short sounds from MPEG audio clips held in memory: decoded with libmpg123 and played on the
// default output of the PulseAudio server, one output stream per clip.

#include <cstdint>
#include <expected>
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

// Decodes the whole clip and plays it at `volume` on the default output, under the stream name
// `stream_name` of the application `app_name`; returns once the output has played it all. The
// output is opened only once the clip is known to decode and is closed before returning, so no
// output stays open while nothing plays. Fails, having played nothing, when the clip does not
// decode or no sound server or output can be reached.
std::expected<void, std::string> play_clip(std::span<const unsigned char> clip, float volume,
                                           std::string_view app_name, std::string_view stream_name);

// Starts `play_clip` on a detached thread of its own and returns at once; the clip's bytes must
// outlive the thread (clips compiled into the program do). Failures of the playing thread are
// dropped. False when the system refused a new thread: the sound is dropped.
bool spawn_clip(std::span<const unsigned char> clip, float volume, std::string app_name,
                std::string stream_name);

}  // namespace support::audio
