#include <pulse/error.h>
#include <pulse/simple.h>

#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "support/audio.hpp"

namespace support::audio {

namespace {

struct OutputClose {
  void operator()(pa_simple* output) const { pa_simple_free(output); }
};
using Output = std::unique_ptr<pa_simple, OutputClose>;

std::string sound_server_error(int error) {
  return std::string("no sound output: ") + pa_strerror(error);
}

}  // namespace

std::expected<void, std::string> play_clip(std::span<const unsigned char> clip, float volume,
                                           std::string_view app_name,
                                           std::string_view stream_name) {
  auto decoder = ClipDecoder::open(clip);
  if (!decoder) return std::unexpected(std::move(decoder.error()));

  pa_sample_spec format{};
  format.format = PA_SAMPLE_S16NE;
  format.rate = static_cast<std::uint32_t>(decoder->rate());
  format.channels = static_cast<std::uint8_t>(decoder->channels());
  const std::string app(app_name), stream(stream_name);
  int error = 0;
  Output output(pa_simple_new(nullptr, app.c_str(), PA_STREAM_PLAYBACK, nullptr, stream.c_str(),
                              &format, nullptr, nullptr, &error));
  if (!output) return std::unexpected(sound_server_error(error));

  std::vector<std::int16_t> piece;
  for (;;) {
    auto samples = decoder->next();
    if (!samples) return std::unexpected(std::move(samples.error()));
    if (samples->empty()) break;
    piece.assign(samples->begin(), samples->end());
    apply_volume(piece, volume);
    if (pa_simple_write(output.get(), piece.data(), piece.size() * sizeof(std::int16_t), &error) <
        0)
      return std::unexpected(sound_server_error(error));
  }
  // Sleeps until the server has played everything written.
  if (pa_simple_drain(output.get(), &error) < 0) return std::unexpected(sound_server_error(error));
  return {};
}

bool spawn_clip(std::span<const unsigned char> clip, float volume, std::string app_name,
                std::string stream_name) {
  try {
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
