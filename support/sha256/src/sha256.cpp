#include "support/sha256.hpp"

#include <sodium.h>

namespace support {

static_assert(std::tuple_size_v<Sha256Digest> == crypto_hash_sha256_BYTES);

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  // No sodium_init: the SHA-256 code of libsodium has no CPU-specific variants and no state, so
  // it gives the same digest before and after initialisation.
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size()));
}

}  // namespace support
