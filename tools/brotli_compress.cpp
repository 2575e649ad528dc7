#include "brotli_compress.hpp"

#include <brotli/encode.h>

namespace tools {

std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(std::string_view bytes) {
  // The bound is zero only for inputs too large to bound; a little slack covers tiny inputs.
  std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  std::size_t size = stream.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, stream.data()))
    return std::unexpected("Brotli compression failed");
  stream.resize(size);
  return stream;
}

}  // namespace tools
