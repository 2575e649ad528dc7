/*
 * Loads libmpg123 on first use and turns an MPEG audio clip held in memory into pieces of 16-bit
 * samples. open binds the library's functions, and makes a decoder that only emits signed 16-bit
 * samples at the clip's own rate. It feeds it the whole clip in one call, then decodes up to the
 * first frame of sound to learn the rate and channel count. The returned ClipDecoder owns that
 * decoder through Handle. next then pulls frames one at a time into the Handle's buffer, and
 * apply_volume scales those samples in place.
 */
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/audio.hpp"
#include "support/shared_library.hpp"

namespace support::audio {
namespace {

// The functions of libmpg123 that decoding calls, loaded with the first clip.
struct Mpg123 {
  static constexpr const char* LIBRARY = MPG123_LIBRARY;
  decltype(&::mpg123_new) create;
  decltype(&::mpg123_delete) destroy;
  decltype(&::mpg123_param) param;
  decltype(&::mpg123_format_none) format_none;
  decltype(&::mpg123_rates) rates;
  decltype(&::mpg123_format) format;
  decltype(&::mpg123_open_feed) open_feed;
  decltype(&::mpg123_feed) feed;
  decltype(&::mpg123_decode_frame) decode_frame;
  decltype(&::mpg123_getformat) getformat;
  decltype(&::mpg123_close) close;
  decltype(&::mpg123_strerror) strerror;
  decltype(&::mpg123_plain_strerror) plain_strerror;

  // Looks up each name in the loaded library and stores it in the member whose type is declared
  // from the same function.
  void bind(SharedLibrary& library) {
    library.bind("mpg123_new", create);
    library.bind("mpg123_delete", destroy);
    library.bind("mpg123_param", param);
    library.bind("mpg123_format_none", format_none);
    library.bind("mpg123_rates", rates);
    library.bind("mpg123_format", format);
    library.bind("mpg123_open_feed", open_feed);
    library.bind("mpg123_feed", feed);
    library.bind("mpg123_decode_frame", decode_frame);
    library.bind("mpg123_getformat", getformat);
    library.bind("mpg123_close", close);
    library.bind("mpg123_strerror", strerror);
    library.bind("mpg123_plain_strerror", plain_strerror);
  }
};

// With a handle, strerror reports that handle's last error rather than taking an error code.
std::string decoder_error(const Mpg123& api, mpg123_handle* decoder) {
  return std::string("the clip does not decode: ") + api.strerror(decoder);
}

}  // namespace

// Owns the decoder and the buffer that next() lends out; api refers to the loaded function table,
// which must outlive the Handle.
struct ClipDecoder::Handle {
  explicit Handle(const Mpg123& api) : api(api) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    // Handles whose decoder was never created have nothing to close.
    if (decoder == nullptr) return;
    api.close(decoder);
    api.destroy(decoder);
  }
  const Mpg123& api;
  mpg123_handle* decoder = nullptr;
  std::vector<std::int16_t> samples;
};

ClipDecoder::ClipDecoder(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ClipDecoder::ClipDecoder(ClipDecoder&&) noexcept = default;
ClipDecoder& ClipDecoder::operator=(ClipDecoder&&) noexcept = default;
ClipDecoder::~ClipDecoder() = default;

std::expected<ClipDecoder, std::string> ClipDecoder::open(std::span<const unsigned char> clip) {
  auto loaded = library_functions<Mpg123>();
  if (!loaded) return std::unexpected("no MPEG audio decoder: " + loaded.error());
  const Mpg123& api = **loaded;
  auto handle = std::make_unique<Handle>(api);
  int error = MPG123_OK;
  // No handle exists if creation fails, so the error comes back through `error` and is put into
  // words with plain_strerror.
  handle->decoder = api.create(nullptr, &error);
  if (handle->decoder == nullptr)
    return std::unexpected(std::string("no MPEG audio decoder: ") + api.plain_strerror(error));
  mpg123_handle* decoder = handle->decoder;
  // The decoder's own notes go to standard error otherwise; a bad clip is reported as a value.
  api.param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Signed 16-bit samples at the clip's own rate and channel count: no conversion.
  api.format_none(decoder);
  // Enabling the 16-bit signed format at every rate the library lists, for mono or stereo, lets
  // any clip rate through without resampling.
  const long* rates = nullptr;
  std::size_t rate_count = 0;
  api.rates(&rates, &rate_count);
  for (std::size_t i = 0; i < rate_count; ++i)
    api.format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  // The whole clip goes in one feed, so running out of input later means the clip has ended.
  if (api.open_feed(decoder) != MPG123_OK ||
      api.feed(decoder, clip.data(), clip.size()) != MPG123_OK)
    return std::unexpected(decoder_error(api, decoder));

  // The first frame of sound announces the format; tags and header frames come before it.
  off_t frame = 0;
  unsigned char* audio = nullptr;
  std::size_t bytes = 0;
  const int first = api.decode_frame(decoder, &frame, &audio, &bytes);
  // Input that runs out before any format is announced means the bytes held no frame; any other
  // code is a decoder error.
  if (first != MPG123_NEW_FORMAT) {
    if (first == MPG123_NEED_MORE || first == MPG123_DONE)
      return std::unexpected(std::string("the clip holds no MPEG audio frame"));
    return std::unexpected(decoder_error(api, decoder));
  }
  long rate = 0;
  int channels = 0, encoding = 0;
  if (api.getformat(decoder, &rate, &channels, &encoding) != MPG123_OK)
    return std::unexpected(decoder_error(api, decoder));
  // Built only once the format is known, so an opened ClipDecoder has its rate and channel count
  // set.
  ClipDecoder opened(std::move(handle));
  opened.rate_ = rate;
  opened.channels_ = channels;
  return opened;
}

std::expected<std::span<const std::int16_t>, std::string> ClipDecoder::next() {
  const Mpg123& api = handle_->api;
  mpg123_handle* decoder = handle_->decoder;
  for (;;) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int result = api.decode_frame(decoder, &frame, &audio, &bytes);
    // The whole clip was fed at once, so wanting more input means it has ended.
    if (result == MPG123_NEED_MORE || result == MPG123_DONE) return {};
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
      return std::unexpected(decoder_error(api, decoder));
    // Frames that give no samples are skipped, so an empty span only ever means the clip has
    // ended.
    if (bytes == 0) continue;
    auto& samples = handle_->samples;
    // For example, 4608 bytes become 2304 samples: 1152 per channel in stereo.
    samples.resize(bytes / sizeof(std::int16_t));
    // The samples are copied into the Handle's own buffer, which the span views until the next
    // call resizes it.
    std::memcpy(samples.data(), audio, samples.size() * sizeof(std::int16_t));
    return std::span<const std::int16_t>(samples);
  }
}

void apply_volume(std::span<std::int16_t> samples, float volume) {
  // At 1.0 the samples are left untouched and the loop is skipped.
  if (volume == 1.0f) return;
  for (auto& sample : samples) {
    // Rounding is away from zero, then the value is clamped. For example, 3 × 0.5 = 1.5 becomes 2,
    // and 20000 × 2.0 = 40000 becomes 32767.
    const float scaled = std::round(static_cast<float>(sample) * volume);
    sample = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
  }
}

}  // namespace support::audio
