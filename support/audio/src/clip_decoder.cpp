#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/audio.hpp"

namespace support::audio {

struct ClipDecoder::Handle {
  mpg123_handle* decoder = nullptr;
  std::vector<std::int16_t> samples;
  ~Handle() {
    if (decoder == nullptr) return;
    mpg123_close(decoder);
    mpg123_delete(decoder);
  }
};

namespace {

std::string decoder_error(mpg123_handle* decoder) {
  return std::string("the clip does not decode: ") + mpg123_strerror(decoder);
}

}  // namespace

ClipDecoder::ClipDecoder(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ClipDecoder::ClipDecoder(ClipDecoder&&) noexcept = default;
ClipDecoder& ClipDecoder::operator=(ClipDecoder&&) noexcept = default;
ClipDecoder::~ClipDecoder() = default;

std::expected<ClipDecoder, std::string> ClipDecoder::open(std::span<const unsigned char> clip) {
  auto handle = std::make_unique<Handle>();
  int error = MPG123_OK;
  handle->decoder = mpg123_new(nullptr, &error);
  if (handle->decoder == nullptr)
    return std::unexpected(std::string("no MPEG audio decoder: ") + mpg123_plain_strerror(error));
  mpg123_handle* decoder = handle->decoder;
  // The decoder's own notes go to standard error otherwise; a bad clip is reported as a value.
  mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Signed 16-bit samples at the clip's own rate and channel count: no conversion.
  mpg123_format_none(decoder);
  const long* rates = nullptr;
  std::size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (std::size_t i = 0; i < rate_count; ++i)
    mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(decoder) != MPG123_OK ||
      mpg123_feed(decoder, clip.data(), clip.size()) != MPG123_OK)
    return std::unexpected(decoder_error(decoder));

  // The first frame of sound announces the format; tags and header frames come before it.
  off_t frame = 0;
  unsigned char* audio = nullptr;
  std::size_t bytes = 0;
  const int first = mpg123_decode_frame(decoder, &frame, &audio, &bytes);
  if (first != MPG123_NEW_FORMAT) {
    if (first == MPG123_NEED_MORE || first == MPG123_DONE)
      return std::unexpected(std::string("the clip holds no MPEG audio frame"));
    return std::unexpected(decoder_error(decoder));
  }
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(decoder, &rate, &channels, &encoding) != MPG123_OK)
    return std::unexpected(decoder_error(decoder));
  ClipDecoder opened(std::move(handle));
  opened.rate_ = rate;
  opened.channels_ = channels;
  return opened;
}

std::expected<std::span<const std::int16_t>, std::string> ClipDecoder::next() {
  mpg123_handle* decoder = handle_->decoder;
  for (;;) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int result = mpg123_decode_frame(decoder, &frame, &audio, &bytes);
    // The whole clip was fed at once, so wanting more input means it has ended.
    if (result == MPG123_NEED_MORE || result == MPG123_DONE) return {};
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
      return std::unexpected(decoder_error(decoder));
    if (bytes == 0) continue;
    auto& samples = handle_->samples;
    samples.resize(bytes / sizeof(std::int16_t));
    std::memcpy(samples.data(), audio, samples.size() * sizeof(std::int16_t));
    return std::span<const std::int16_t>(samples);
  }
}

void apply_volume(std::span<std::int16_t> samples, float volume) {
  if (volume == 1.0f) return;
  for (auto& sample : samples) {
    const float scaled = std::round(static_cast<float>(sample) * volume);
    sample = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
  }
}

}  // namespace support::audio
