/*
 * Plays one encoded clip through PulseAudio's simple API, whose functions are loaded at run time.
 * play_clip decodes the clip first, opens a playback stream with the decoder's rate and channel
 * count, and then loops: it takes each decoded piece, scales it by the volume and writes it. When
 * the clip ends it drains the stream, and every failure comes back as a text. spawn_clip runs
 * play_clip on a detached thread and drops its outcome.
 */
#include <pulse/error.h>
#include <pulse/simple.h>

#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "support/audio.hpp"
#include "support/shared_library.hpp"

namespace support::audio {

namespace {

// The functions of PulseAudio's simple API that playing calls, loaded with the first sound.
struct PulseSimple {
  static constexpr const char* LIBRARY = PULSE_SIMPLE_LIBRARY;
  decltype(&::pa_simple_new) open;
  decltype(&::pa_simple_free) free;
  decltype(&::pa_simple_write) write;
  decltype(&::pa_simple_drain) drain;
  // From the client library, which the simple API's library brings with it.
  decltype(&::pa_strerror) strerror;

  void bind(SharedLibrary& library) {
    library.bind("pa_simple_new", open);
    library.bind("pa_simple_free", free);
    library.bind("pa_simple_write", write);
    library.bind("pa_simple_drain", drain);
    library.bind("pa_strerror", strerror);
  }
};

// The stream is freed through the same loaded functions that opened it, so every early return
// below, including after a failed write, closes it.
struct OutputClose {
  const PulseSimple* api;
  void operator()(pa_simple* output) const { api->free(output); }
};
using Output = std::unique_ptr<pa_simple, OutputClose>;

std::string sound_server_error(const PulseSimple& api, int error) {
  return std::string("no sound output: ") + api.strerror(error);
}

}  // namespace

std::expected<void, std::string> play_clip(std::span<const unsigned char> clip, float volume,
                                           std::string_view app_name,
                                           std::string_view stream_name) {
  // The clip is decoded before the library is loaded or a server is reached, so bytes that hold no
  // audio fail with the decoder's own text.
  auto decoder = ClipDecoder::open(clip);
  if (!decoder) return std::unexpected(std::move(decoder.error()));

  auto loaded = library_functions<PulseSimple>();
  if (!loaded) return std::unexpected("no sound output: " + loaded.error());
  const PulseSimple& api = **loaded;
  // Signed 16-bit native-endian samples match the int16_t pieces written below. For the test clips
  // the rate is 44100 and there are 2 channels.
  pa_sample_spec format{};
  format.format = PA_SAMPLE_S16NE;
  format.rate = static_cast<std::uint32_t>(decoder->rate());
  format.channels = static_cast<std::uint8_t>(decoder->channels());
  const std::string app(app_name), stream(stream_name);
  int error = 0;
  // Null server and device names mean the defaults, which PULSE_SERVER can set.
  Output output(api.open(nullptr, app.c_str(), PA_STREAM_PLAYBACK, nullptr, stream.c_str(), &format,
                         nullptr, nullptr, &error),
                OutputClose{&api});
  if (!output) return std::unexpected(sound_server_error(api, error));

  std::vector<std::int16_t> piece;
  for (;;) {
    auto samples = decoder->next();
    if (!samples) return std::unexpected(std::move(samples.error()));
    // An empty piece marks the end of the clip.
    if (samples->empty()) break;
    // The piece is copied into a buffer that apply_volume scales in place, and that buffer keeps
    // its capacity from one piece to the next.
    piece.assign(samples->begin(), samples->end());
    apply_volume(piece, volume);
    // The size is in bytes, so 2,304 samples are 4,608 bytes.
    if (api.write(output.get(), piece.data(), piece.size() * sizeof(std::int16_t), &error) < 0)
      return std::unexpected(sound_server_error(api, error));
  }
  // Sleeps until the server has played everything written.
  if (api.drain(output.get(), &error) < 0) return std::unexpected(sound_server_error(api, error));
  return {};
}

bool spawn_clip(std::span<const unsigned char> clip, float volume, std::string app_name,
                std::string stream_name) {
  try {
    // The thread is detached so the caller never waits on playback, and the outcome of play_clip
    // is dropped.
    std::thread([clip, volume, app = std::move(app_name), stream = std::move(stream_name)] {
      (void)play_clip(clip, volume, app, stream);
    }).detach();
    return true;
  } catch (const std::exception&) {
    // No thread (or no memory for one): this sound cannot play, and nothing else is affected.
    return false;
  }
}

}  // namespace support::audio
