#pragma once

// minisign public keys and signatures: reading their files, checking a signature of some bytes,
// and the version a release's signature was made for.
//
// A public-key file is a comment line and a line with the base64 of "Ed", an 8-byte key id and
// an Ed25519 public key. A signature file is four lines: an untrusted comment, the base64 of the
// algorithm ("Ed" signs the data itself, "ED" its BLAKE2b-512 hash), the key id and the Ed25519
// signature; "trusted comment: " and the trusted comment; and the base64 of the global
// signature, which signs the signature followed by the trusted comment.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace support {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class MinisignAlgorithm { Legacy, Prehashed };

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " in front
  std::array<std::uint8_t, 64> global_signature{};
};

struct MinisignError {
  std::string text;
};

std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key(std::string_view file);
std::expected<MinisignSignature, MinisignError> parse_minisign_signature(std::string_view file);

// The key id as minisign shows it: 16 upper-case hexadecimal digits.
std::string minisign_key_id_text(const MinisignKeyId& key_id);

// Checks that `signature` was made by `key` over `data` and that its trusted comment is the one
// that was signed with it.
std::expected<void, MinisignError> verify_minisign(const MinisignPublicKey& key,
                                                   const MinisignSignature& signature,
                                                   std::span<const std::uint8_t> data);

// The version that a trusted comment names: the first of its tab-separated fields that begins
// "version:", after the colon, without leading "v" characters.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The release's signature must name the version the update endpoint announced: both compared
// as semantic versions when both parse, else as texts. Without a version field the check fails
// only when `required`.
std::expected<void, MinisignError> check_signed_version(std::string_view trusted_comment,
                                                        std::string_view announced_version,
                                                        bool required);

}  // namespace support
