/*
 * Checks minisign signatures with libsodium, whose functions are bound at run time through
 * library_functions, and ties a signature's trusted comment to an announced release version.
 * verify_minisign loads and initialises the library and compares key ids. It then checks the
 * Ed25519 signature over the data or its BLAKE2b hash, and finally the global signature over the
 * signature bytes followed by the trusted comment; each step returns its own error before the next
 * one runs. check_signed_version takes the version field out of a trusted comment with
 * signed_version and compares it with the announced version.
 */
#include <sodium.h>

#include <vector>

#include "support/minisign.hpp"
#include "support/semver.hpp"
#include "support/shared_library.hpp"

namespace support {
namespace {

// The functions of libsodium that a check calls, loaded with the first check.
struct Sodium {
  static constexpr const char* LIBRARY = SODIUM_LIBRARY;
  decltype(&::sodium_init) init;
  decltype(&::crypto_generichash) generichash;
  decltype(&::crypto_sign_verify_detached) sign_verify_detached;

  // Each pointer is bound by its exported name, with its type taken from the libsodium declaration
  // through decltype.
  void bind(SharedLibrary& library) {
    library.bind("sodium_init", init);
    library.bind("crypto_generichash", generichash);
    library.bind("crypto_sign_verify_detached", sign_verify_detached);
  }
};

std::unexpected<MinisignError> error(std::string text) {
  return std::unexpected(MinisignError{std::move(text)});
}

bool ed25519_valid(const Sodium& api, const std::array<std::uint8_t, 64>& signature,
                   const std::uint8_t* message, std::size_t length,
                   const std::array<std::uint8_t, 32>& key) {
  // libsodium returns 0 only for a signature that verifies, and -1 otherwise.
  return api.sign_verify_detached(signature.data(), message, length, key.data()) == 0;
}

// A version text as given, or without its leading "v" characters.
std::string_view without_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

}  // namespace

std::expected<void, MinisignError> verify_minisign(const MinisignPublicKey& key,
                                                   const MinisignSignature& signature,
                                                   std::span<const std::uint8_t> data) {
  auto loaded = library_functions<Sodium>();
  if (!loaded) return error("the signature library could not be loaded: " + loaded.error());
  const Sodium& api = **loaded;
  // sodium_init returns 1 when the library was already initialised, so only a negative result is a
  // failure, and calling it on every check is harmless.
  if (api.init() < 0) return error("the signature library could not be initialised");
  // Comparing ids first lets a mismatch name both ids. Matching ids alone prove nothing, because
  // the signature checks below still use the key bytes.
  if (signature.key_id != key.key_id)
    return error("the signature was made with key " + minisign_key_id_text(signature.key_id) +
                 ", not with the configured key " + minisign_key_id_text(key.key_id));
  bool valid = false;
  if (signature.algorithm == MinisignAlgorithm::Prehashed) {
    // crypto_generichash_BYTES_MAX is 64, the BLAKE2b-512 length that the prehashed form signs.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    // No key is passed, so this is an unkeyed hash.
    api.generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    valid = ed25519_valid(api, signature.signature, hash.data(), hash.size(), key.key);
  } else {
    valid = ed25519_valid(api, signature.signature, data.data(), data.size(), key.key);
  }
  if (!valid) return error("the signature does not match the data");
  // The global signature covers the 64 signature bytes followed by the trusted comment, so a
  // changed comment fails here even when the data signature holds.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (!ed25519_valid(api, signature.global_signature, signed_comment.data(), signed_comment.size(),
                     key.key))
    return error("the trusted comment does not match its global signature");
  return {};
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view FIELD = "version:";
  // Fields are separated only by tabs and are tried from the left; the first one beginning
  // "version:" wins. So "version:0.4.0+build.1\tversion:1.0.0" gives "0.4.0+build.1", while
  // "timestamp:1 version:0.4.0" is a single field with no version.
  while (true) {
    const std::size_t tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    // Only leading v characters are removed after the colon, so "version: 0.4.0" yields " 0.4.0"
    // with its space.
    if (field.starts_with(FIELD)) return std::string(without_v(field.substr(FIELD.size())));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

std::expected<void, MinisignError> check_signed_version(std::string_view trusted_comment,
                                                        std::string_view announced_version,
                                                        bool required) {
  const auto version = signed_version(trusted_comment);
  if (!version) {
    // required only matters when there is no version field; a version that is present must match
    // either way.
    if (!required) return {};
    return error(
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`.");
  }
  const auto signed_parsed = parse_version(*version);
  const auto announced_parsed = parse_version(announced_version);
  // When either side fails to parse, the texts must be identical, so "not-semver" matches itself.
  // compare_versions counts the build part, so 0.4.0 and 0.4.0+1 differ.
  const bool same = signed_parsed && announced_parsed
                        ? compare_versions(*signed_parsed, *announced_parsed) == 0
                        : *version == announced_version;
  if (same) return {};
  return error("The update was signed for version " + *version +
               " but the update endpoint announced version " + std::string(announced_version) +
               ". The endpoint response may have been tampered with to force installing a "
               "different release.");
}

}  // namespace support
