/*
 * Decodes a whole Brotli stream into one string with the library's streaming decoder. All the
 * input goes in at the first call, and the output string grows until the decoder reports success,
 * a need for more input or an error. The decoder state is held by a unique_ptr whose deleter
 * destroys it on every return path.
 */
#include "support/brotli.hpp"

#include <brotli/decode.h>

#include <memory>

namespace support {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Small streams decode in one step; larger ones grow the buffer geometrically.
constexpr std::size_t first_chunk = 16 * 1024;

}  // namespace

std::expected<std::string, std::string> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::unexpected("could not create a Brotli decoder");

  std::string out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  for (;;) {
    // The buffer grows only when the last call filled it exactly, going 16 KiB, 32 KiB, 64 KiB,
    // 128 KiB. A 100 KiB result takes four calls, and the first three end needing more output.
    if (written == out.size()) out.resize(out.empty() ? first_chunk : out.size() * 2);
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder advances next_out and shrinks available_out itself, so the bytes written so far
    // are the buffer size minus the room still free.
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over means the stream ended before the span did.
        if (available_in != 0) return std::unexpected("data after the end of the Brotli stream");
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The whole span was given at once, so a request for more input means the stream stops
        // early; an empty span ends up here.
        return std::unexpected("truncated Brotli stream");
      case BROTLI_DECODER_RESULT_ERROR:
        return std::unexpected(std::string("damaged Brotli stream: ") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
    return std::unexpected("unexpected Brotli decoder state");
  }
}

}  // namespace support
